// The remembered post opens once per page life: the first Content section to show takes the turn.
let taken = false;

/** True the first time it is asked in this page's life, false after. */
export function takePlaceRestore(): boolean {
  if (taken) return false;
  taken = true;
  return true;
}

/** A fresh page life (tests). */
export function resetPlaceRestoreForTests(): void {
  taken = false;
}
