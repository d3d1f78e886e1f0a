import { useEffect, useState } from 'react';

/** A wait that the service imposed: the seconds left, counted down once a second. */
export function useRetryWait() {
  const [waitUntil, setWaitUntil] = useState(0);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    if (waitUntil === 0) return;
    const tick = () => {
      const at = Date.now();
      setNow(at);
      if (at >= waitUntil) setWaitUntil(0);
    };
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [waitUntil]);

  const retrySeconds = waitUntil === 0 ? 0 : Math.max(0, Math.ceil((waitUntil - now) / 1000));
  const waitSeconds = (seconds: number) => {
    const at = Date.now();
    setNow(at);
    setWaitUntil(at + seconds * 1000);
  };
  return { retrySeconds, waiting: retrySeconds > 0, waitSeconds };
}
