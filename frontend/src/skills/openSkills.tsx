// The ways into the skills sheets: a page-wide request (the session header, the chat and the
// project card ask) that the host under the panel stack follows, and the openers of each sheet.
import { msg } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import { useEffect } from 'react';

import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { useProjectPanels } from '../panels/ProjectPanels';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { Instructions, Scope } from './api';
import { ExportSheet } from './ExportSheet';
import { ImportedInstructionsSheet, ImportedSkillSheet, SharedFilesSheet } from './ImportedSheets';
import { ImportSheet } from './ImportSheet';
import { ReviewSheet, type ProposalRef } from './ReviewSheet';
import { mainSheetSlot, type TransferResult } from './skillsState';
import { SkillsSheet } from './SkillsSheet';
import { InstructionsEditor } from './InstructionsEditor';
import { NewSkillSheet } from './NewSkillSheet';
import { SkillSheet } from './SkillSheet';
import type { ImportItem, Pick } from './transferApi';

export interface SkillsContext {
  userId: string;
  projectId: string;
  projectName: string;
  /** Set when opened from a session. */
  sessionName?: string | undefined;
}

export interface SkillsRequest extends SkillsContext {
  /** A second request closes the open sheet. */
  toggle?: boolean;
}

const requests = new ExternalStore<SkillsRequest | null>(null);

/** A proposal to review, asked for from outside the skills sheets (the session panel, the chat). */
export interface ReviewRequest extends ProposalRef {
  projectId: string;
  projectName: string;
}

const reviewRequests = new ExternalStore<ReviewRequest | null>(null);

/** Asks for the review of a proposal; the host under the panel stack opens it. */
export function requestProposalReview(request: ReviewRequest): void {
  reviewRequests.set(request);
}

/** Asks for the main sheet; the host under the panel stack opens it. */
export function requestSkillsSheet(request: SkillsRequest): void {
  requests.set(request);
}

/** Whether the main sheet is open (the session header shows its button pressed). */
export function useSkillsSheetOpen(): boolean {
  return useExternalStore(mainSheetSlot) !== null;
}

export const SHEET_TITLES = {
  main: msg`Skills and instructions`,
  newSkill: msg`New skill`,
  project: msg`Instructions for this project`,
  personal: msg`Instructions for all projects`,
  review: msg`Review proposed skill`,
  export: msg`Export skills and instructions`,
  import: msg`Review import`,
  importedSkill: msg`Review imported skill`,
  importedInstructions: msg`Review imported instructions`,
  sharedFiles: msg`Shared files in this zip`,
};

export function useSkillsOpeners() {
  const { i18n } = useLingui();
  const { openPanel, close } = useProjectPanels();
  const openMain = (ctx: SkillsRequest) => {
    const open = mainSheetSlot.get();
    if (open !== null) {
      if (ctx.toggle === true) close(open);
      return;
    }
    openPanel(() => i18n._(SHEET_TITLES.main), (id) => <SkillsSheet ctx={ctx} panelId={id} />, undefined, 540, 'skills');
  };
  const openSkill = (ctx: SkillsContext, origin: string, name: string, parentId: string) =>
    openPanel(() => name, (id) => <SkillSheet ctx={ctx} origin={origin} name={name} panelId={id} />, parentId, 520, `skill\n${ctx.projectId}\n${origin}\n${name}`);
  const openNew = (ctx: SkillsContext, parentId: string) =>
    openPanel(() => i18n._(SHEET_TITLES.newSkill), (id) => <NewSkillSheet ctx={ctx} panelId={id} />, parentId, 460, `new-skill\n${ctx.projectId}`);
  const openEditor = (ctx: SkillsContext, scope: Scope, entry: Instructions | undefined, parentId: string) =>
    openPanel(() => i18n._(SHEET_TITLES[scope]), (id) => <InstructionsEditor ctx={ctx} scope={scope} entry={entry} panelId={id} />, parentId, 560, `instructions\n${ctx.projectId}\n${scope}`);
  const openReview = (ctx: SkillsContext, proposal: ProposalRef, parentId?: string) =>
    openPanel(
      () => i18n._(SHEET_TITLES.review),
      (id) => <ReviewSheet ctx={ctx} proposal={proposal} panelId={id} />,
      parentId,
      560,
      `review\n${ctx.projectId}\n${proposal.sessionId}\n${proposal.viewId}`,
    );
  const openExport = (ctx: SkillsContext, onResult: (result: TransferResult) => void, parentId: string) =>
    openPanel(() => i18n._(SHEET_TITLES.export), (id) => <ExportSheet ctx={ctx} onResult={onResult} panelId={id} />, parentId, 460, `export\n${ctx.projectId}`);
  const openImport = (ctx: SkillsContext, pick: Pick, onResult: (result: TransferResult) => void, parentId: string) =>
    openPanel(() => i18n._(SHEET_TITLES.import), (id) => <ImportSheet ctx={ctx} pick={pick} onResult={onResult} panelId={id} />, parentId, 560);
  const openImportedSkill = (ctx: SkillsContext, item: ImportItem, scope: Scope, parentId: string) =>
    openPanel(
      () => i18n._(SHEET_TITLES.importedSkill),
      (id) => <ImportedSkillSheet ctx={ctx} item={item} scope={scope} panelId={id} />,
      parentId,
      560,
      `imported-skill\n${ctx.projectId}\n${item.name}\n${scope}`,
    );
  const openImportedInstructions = (ctx: SkillsContext, item: ImportItem, fileName: string, scope: Scope, parentId: string) =>
    openPanel(
      () => i18n._(SHEET_TITLES.importedInstructions),
      (id) => <ImportedInstructionsSheet ctx={ctx} item={item} fileName={fileName} scope={scope} panelId={id} />,
      parentId,
      560,
      `imported-instructions\n${ctx.projectId}\n${fileName}\n${scope}`,
    );
  const openSharedFiles = (ctx: SkillsContext, item: ImportItem, fileName: string, parentId: string) =>
    openPanel(
      () => i18n._(SHEET_TITLES.sharedFiles),
      (id) => <SharedFilesSheet ctx={ctx} item={item} fileName={fileName} panelId={id} />,
      parentId,
      480,
      `shared-files\n${ctx.projectId}\n${fileName}`,
    );
  return { openMain, openSkill, openNew, openEditor, openReview, openExport, openImport, openImportedSkill, openImportedInstructions, openSharedFiles };
}

/** Follows the page-wide requests for the main sheet; mounted once under the panel stack. */
export function SkillsSheetHost() {
  const request = useExternalStore(requests);
  const review = useExternalStore(reviewRequests);
  const userId = useProjectWorkspace().session.user.id;
  const { openMain, openReview } = useSkillsOpeners();
  useEffect(() => {
    if (request === null) return;
    requests.set(null);
    openMain(request);
  }, [request, openMain]);
  useEffect(() => {
    if (review === null) return;
    reviewRequests.set(null);
    const { projectId, projectName, sessionId, viewId, name } = review;
    openReview({ userId, projectId, projectName }, { sessionId, viewId, name });
  }, [review, openReview, userId]);
  return null;
}
