// While a post, asset or channel draft is held, leaving the page makes the web view ask first.
import { useEffect } from 'react';

import { useAssetWorkspace } from './AssetWorkspace';
import { useChannelsWorkspace } from './ChannelsWorkspace';
import { useContentWorkspace } from './ContentWorkspace';

export function DraftLeaveGuard() {
  const content = useContentWorkspace().draft;
  const asset = useAssetWorkspace().draft;
  const channel = useChannelsWorkspace().draft;
  const held = content !== null || asset !== null || channel !== null;
  useEffect(() => {
    if (!held) return;
    const onUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onUnload);
    return () => window.removeEventListener('beforeunload', onUnload);
  }, [held]);
  return null;
}
