/**
 * Whether a key's target is inside an open list: its trigger, or its popup (the search box
 * lives there, outside the trigger). Escape there belongs to the list alone.
 */
export function isInOpenList(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[role="combobox"][aria-expanded="true"], [data-slot="select-popup"]') !== null;
}
