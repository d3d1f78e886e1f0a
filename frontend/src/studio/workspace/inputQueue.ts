// Typing into an agent's terminal, in order. Each `agent_write` is a request of its own, and
// requests that are under way together can reach the program in any order (they are answered on
// several threads), so fast typing could arrive shuffled. One write is under way at a time; what
// is typed meanwhile goes out joined, as the next one, as soon as it is answered.

/** Queues typed text for `send`; a failed send is dropped and the queue goes on. */
export function orderedInput(send: (data: string) => Promise<unknown>): (data: string) => void {
  let waiting = '';
  let sending = false;
  const next = (): void => {
    if (waiting === '') {
      sending = false;
      return;
    }
    const data = waiting;
    waiting = '';
    sending = true;
    let sent: Promise<unknown>;
    try {
      sent = send(data);
    } catch (e) {
      sent = Promise.reject(e);
    }
    sent.then(next, next);
  };
  return (data) => {
    if (data === '') return;
    waiting += data;
    if (!sending) next();
  };
}
