import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, type ReactNode } from 'react';

import { Notice } from '../components/ui/Notice';

/** A failed save's message, brought into view whenever it changes. */
export function PanelSaveError({ title, children }: { title?: ReactNode; children?: ReactNode }) {
  const { t } = useLingui();
  const ref = useRef<HTMLDivElement>(null);
  const text = typeof children === 'string' ? children : '';
  useEffect(() => {
    ref.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [text]);
  if (children === undefined || children === null || children === false || children === '') return null;
  return (
    <div ref={ref}>
      <Notice tone="bad" title={title ?? t`Could not save`}>
        {children}
      </Notice>
    </div>
  );
}
