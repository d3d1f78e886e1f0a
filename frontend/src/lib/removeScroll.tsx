// Stands in for react-remove-scroll under the dialog primitive. The library locks the page's
// scrolling with a <style> element it writes into the document, which the page's
// Content-Security-Policy (styles only from the page itself) refuses; this sets the same lock on
// the body's own style object, which the policy allows. The dialog's mask covers the page, so
// wheel and touch input can't reach what lies under it anyway.
import { forwardRef, useEffect, type ComponentType, type ReactNode, type Ref } from 'react';

let locks = 0;
let overflowBefore = '';

function lockScroll(): () => void {
  const body = document.body;
  if (locks === 0) {
    overflowBefore = body.style.overflow;
    body.style.overflow = 'hidden';
  }
  locks += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    locks -= 1;
    if (locks === 0) body.style.overflow = overflowBefore;
  };
}

interface RemoveScrollProps {
  as?: ComponentType<{ ref?: Ref<unknown>; children?: ReactNode }> | 'div';
  enabled?: boolean;
  children?: ReactNode;
  // Options of the library that this lock has no use for.
  allowPinchZoom?: boolean;
  shards?: unknown;
  removeScrollBar?: boolean;
  inert?: boolean;
  noIsolation?: boolean;
  noRelative?: boolean;
  gapMode?: string;
  forwardProps?: boolean;
  className?: string;
}

const RemoveScrollImpl = forwardRef<unknown, RemoveScrollProps>(function RemoveScroll(
  {
    as: Component = 'div',
    enabled = true,
    children,
    allowPinchZoom: _allowPinchZoom,
    shards: _shards,
    removeScrollBar: _removeScrollBar,
    inert: _inert,
    noIsolation: _noIsolation,
    noRelative: _noRelative,
    gapMode: _gapMode,
    forwardProps: _forwardProps,
    ...rest
  },
  ref,
) {
  useEffect(() => (enabled ? lockScroll() : undefined), [enabled]);
  const Tag = Component as ComponentType<{ ref?: Ref<unknown>; children?: ReactNode }>;
  return (
    <Tag ref={ref} {...rest}>
      {children}
    </Tag>
  );
});

export const RemoveScroll = Object.assign(RemoveScrollImpl, {
  classNames: { fullWidth: 'width-before-scroll-bar', zeroRight: 'right-scroll-bar-position' },
});
