// What the set-up and settings sheets use of the Visibility page's shared data and bridge, in one
// place: the desktop settings and folder facts, the saved AI-answers settings, the assistants,
// the saved audits, and the commands that change them.
import type { BuyerQuestion } from '../types';
import { resetVisibilityStoresForTests } from '../stores';

export { desktopOnlyInvoke, visibilityCommands, visibilityErrorCode } from '../bridge';
export { shortenHome } from '../paths';
export {
  answersLoad,
  answersSettingsPut,
  assistantsLoad,
  reviewStateLoad,
  useAnswers,
  useAssistants,
  useAuditSnapshots,
  useReviewState,
  type AnswersEntry,
  type AssistantsEntry,
  type AuditSnapshotsEntry,
  type ReviewStateEntry,
  type VisibilityApi,
} from '../stores';
export {
  readAnswersSettings,
  readFolderFacts,
  readVisibilityConfig,
  type AnswersSettings,
  type BuyerQuestion,
  type FolderFacts,
  type VisibilityAssistant,
  type VisibilityConfig,
} from '../types';

/** The body of a save of the AI-answers settings. */
export interface AnswersSettingsBody {
  version: number;
  questions: BuyerQuestion[];
  competitors: string[];
  names: string[];
}

/** Forgets every entry (a fresh page in tests). */
export function resetSetupDataForTests(): void {
  resetVisibilityStoresForTests();
}
