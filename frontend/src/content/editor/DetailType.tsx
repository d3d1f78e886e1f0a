// A saved post's type outside the editor (its detail sheet): the type with its lock, and the way
// to change it, which opens the editor at the type change.
import { platformName } from '../model/mediaTypes';
import { useTypeLock } from '../model/useTypeLock';
import type { ContentType, TypeSource } from './draft';
import { TypeBar } from './TypeSection';

export interface DetailTypeProps {
  contentId: string;
  type: ContentType;
  typeSource: TypeSource;
  /** The platforms the post's publications went or go to. */
  destinations: readonly string[];
  /** Editing is not possible now (archived, another draft held, paused). */
  blocked: boolean;
  onChange: () => void;
}

export function DetailType({ contentId, type, typeSource, destinations, blocked, onChange }: DetailTypeProps) {
  const lock = useTypeLock(contentId);
  return (
    <TypeBar
      type={type}
      typeSource={typeSource}
      saved
      busy={blocked}
      lock={lock === 'open' && destinations.length > 0 ? 'locked' : lock}
      channels={destinations.map(platformName)}
      onChange={onChange}
    />
  );
}
