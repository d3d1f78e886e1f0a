import { useEffect, useState } from 'react';

/** True while the window is narrower than `threshold` pixels. */
export function useIsMobile(threshold: number): boolean {
  const [mobile, setMobile] = useState(() => window.innerWidth < threshold);
  useEffect(() => {
    const update = () => setMobile(window.innerWidth < threshold);
    update();
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, [threshold]);
  return mobile;
}
