// The reference page of the boot measurement: React rendering the sign-in heading and nothing else.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <main>
      <h1 id="auth-heading">Sign in</h1>
    </main>
  </StrictMode>,
);
