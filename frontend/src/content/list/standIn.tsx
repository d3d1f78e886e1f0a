// Temporary: the save error sentence until the shared content model is merged in.
export function contentSaveErrorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
