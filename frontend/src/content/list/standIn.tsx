// Temporary: the save error sentence until the shared content model is merged in.
export function contentSaveErrorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface Placement {
  stage: string;
  destinations: string[];
  failed: boolean;
  when?: string;
  whenFull?: string;
}

export function usePlacements(_project: unknown): { placements: ReadonlyMap<string, Placement>; failed: boolean; loaded: boolean } {
  return { placements: new Map(), failed: false, loaded: true };
}

export interface OpenEditorOptions {
  projectId: string;
  item?: import('../../workspace/records').ContentRecord;
  revision?: import('../../workspace/records').ContentRevision;
  parentId?: string;
  labels?: string[];
  duplicate?: boolean;
}

export function useContentEditorOpener(): { open: (options: OpenEditorOptions) => void } {
  return { open: () => undefined };
}
