// Saves of session pages to the project that are still in flight. Signing out (or installing an
// update) while one runs would lose it, so the shell asks here first.
let active = 0;

/** True while at least one save of a session page is running. */
export function pageSaveActive(): boolean {
  return active > 0;
}

/** Counts a save as running until the returned function is called (once is enough). */
export function beginPageSave(): () => void {
  active += 1;
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    active -= 1;
  };
}
