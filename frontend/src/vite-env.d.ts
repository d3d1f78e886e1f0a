/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Origin of the backend service, compiled in (default http://127.0.0.1:8780). */
  readonly VITE_API_ORIGIN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

declare module '*.po' {
  import type { Messages } from '@lingui/core';
  export const messages: Messages;
}
