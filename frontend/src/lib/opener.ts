import { invoke } from './ipc';

/** Opens an address in the system's browser (or with the given program). */
export async function openUrl(url: string, program?: string): Promise<void> {
  await invoke('plugin:opener|open_url', program === undefined ? { url } : { url, with: program });
}

/** Shows files in the system's file manager. */
export async function revealInFolder(paths: string | string[]): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}
