// Everything the Visibility page shows, gathered from its stores and the automations of this
// computer, and turned into the two jobs' models.
import type { Automation, AutomationRun } from '../automations/model';
import { isDesktop } from '../lib/ipc';
import type { ProjectRecord } from '../workspace/projectErrors';
import { useAccountAutomations } from './actions';
import {
  useAnswers,
  useAskBounds,
  useAsking,
  useAssistants,
  useAuditSnapshots,
  useReviewState,
  type AnswersEntry,
  type AuditSnapshotsEntry as SnapshotsEntry,
  type ReviewStateEntry,
  type VisibilityApi,
} from './stores';
import {
  answersPageModel,
  askRefusal,
  auditPageModel,
  type AnswersPageModel,
  type AskRefusal,
  type AuditPageModel,
  type AutomationsRead,
  type ConfigFacts,
  type SnapshotFacts,
} from './status';

type Reload = { reload: () => Promise<void> };

export interface PageData {
  desktop: boolean;
  review: ReviewStateEntry;
  config: ConfigFacts | null;
  audits: SnapshotsEntry & Reload;
  answers: AnswersEntry & Reload;
  automationsRead: AutomationsRead;
  auditAutomation: Automation | undefined;
  answersAutomation: Automation | undefined;
  audit: AuditPageModel;
  answersModel: AnswersPageModel;
  refusal: AskRefusal | null;
  /** The proposal whose changes wait, newest first: its snapshot and the time of its audit. */
  needs: { snapshotId: string | undefined; at: number | null };
}

const listKnown = (entry: Pick<SnapshotsEntry, 'status' | 'items'>) => entry.status === 'ready' || entry.items.length > 0;

function timeOf(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? null : parsed;
  }
  return null;
}

function runsOf(runs: readonly AutomationRun[], automation: Automation | undefined): AutomationRun[] {
  if (automation === undefined) return [];
  return runs.filter((r) => r.automationId === automation.id).sort((a, b) => b.createdAt - a.createdAt);
}

function needsOf(review: ReviewStateEntry, items: readonly SnapshotFacts[]): PageData['needs'] {
  const proposals = Array.isArray(review.state?.proposals) ? review.state.proposals : [];
  const waiting = proposals.find((p) => typeof p?.pending === 'number' && p.pending > 0);
  if (waiting === undefined) return { snapshotId: undefined, at: null };
  const snapshotId = typeof waiting.snapshotId === 'string' && waiting.snapshotId !== '' ? waiting.snapshotId : undefined;
  const item = snapshotId === undefined ? undefined : items.find((i) => i.id === snapshotId);
  return { snapshotId, at: timeOf(item?.auditedAt) ?? timeOf(waiting.proposedAt) };
}

export function usePageData(project: ProjectRecord, userId: string, request: VisibilityApi): PageData {
  const desktop = isDesktop();
  const review = useReviewState(project.id);
  const audits = useAuditSnapshots(project.id, request);
  const answers = useAnswers(project.id, request);
  const ask = useAsking(project.id);
  const assistants = useAssistants();
  const bounds = useAskBounds(project.id, `${ask?.askId ?? ''}:${ask?.state ?? ''}`);
  const automations = useAccountAutomations(userId);

  const state = review.state ?? null;
  const config = state?.config ?? null;
  const automationsRead: AutomationsRead = automations.status === 'ready' ? 'ready' : automations.status === 'error' ? 'error' : 'loading';
  const find = (id: string | null | undefined) => (typeof id === 'string' && id !== '' ? automations.file.automations.find((a) => a.id === id) : undefined);
  const auditAutomation = find(config?.automationId);
  const answersAutomation = find(config?.answersAutomationId);
  const reviewArrived = state !== null;
  const pending = typeof state?.pending === 'number' ? state.pending : 0;

  const audit = auditPageModel({
    config,
    automation: auditAutomation,
    automations: automationsRead,
    runs: runsOf(automations.file.runs, auditAutomation),
    items: audits.items,
    listKnown: listKnown(audits),
    desktop,
    reviewArrived,
    listFailed: audits.status === 'error',
    folderExists: state?.folder?.exists ?? null,
    pending,
  });
  const refusal =
    answersAutomation === undefined
      ? null
      : askRefusal({
          bounds,
          chosen: config?.assistants,
          assistants: assistants.status === 'ready' && Array.isArray(assistants.list) ? assistants.list : null,
          website: project.website,
          automation: answersAutomation,
        });
  const settingsVersion = typeof answers.settings?.version === 'number' ? answers.settings.version : null;
  const answersModel = answersPageModel({
    config,
    automation: answersAutomation,
    automations: automationsRead,
    runs: runsOf(automations.file.runs, answersAutomation),
    items: answers.items,
    listKnown: listKnown(answers),
    ask,
    settingsVersion,
    desktop,
    reviewArrived,
    listFailed: answers.status === 'error',
    latest: answers.latest ?? null,
    refusal,
  });
  return {
    desktop,
    review,
    config,
    audits,
    answers,
    automationsRead,
    auditAutomation,
    answersAutomation,
    audit,
    answersModel,
    refusal,
    needs: needsOf(review, audits.items),
  };
}
