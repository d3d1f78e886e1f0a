// Marks elements that can scroll sideways with data-cue ("start", "end"), so the stylesheet can
// fade the edge where more content waits.
const TARGETS = '[data-slot="table-container"], [role="tablist"], [data-scroll-cue]';

function update(target: Element): void {
  const overflow = target.scrollWidth - target.clientWidth;
  let cue = '';
  if (overflow > 1) {
    const words: string[] = [];
    if (target.scrollLeft > 1) words.push('start');
    if (overflow - target.scrollLeft > 1) words.push('end');
    cue = words.join(' ');
  }
  if (cue === '') {
    if (target.hasAttribute('data-cue')) target.removeAttribute('data-cue');
  } else if (target.getAttribute('data-cue') !== cue) {
    target.setAttribute('data-cue', cue);
  }
}

function insideTerminal(node: Node): boolean {
  const element = node instanceof Element ? node : node.parentElement;
  return element?.closest('.xterm') != null;
}

export function installScrollCues(): void {
  if (typeof document === 'undefined') return;
  let frame = 0;
  const all = () => {
    frame = 0;
    for (const target of document.querySelectorAll(TARGETS)) update(target);
  };
  const soon = () => {
    if (frame === 0) frame = requestAnimationFrame(all);
  };
  document.addEventListener(
    'scroll',
    (e) => {
      if (e.target instanceof Element && e.target.matches(TARGETS)) update(e.target);
    },
    true,
  );
  window.addEventListener('resize', soon);
  // A terminal redraws its rows many times a second while output streams; those changes never
  // move a scroll cue, and measuring every target on each frame would force a layout per frame.
  const changed = (records: MutationRecord[]) => {
    if (records.some((r) => !insideTerminal(r.target))) soon();
  };
  new MutationObserver(changed).observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
  all();
}
