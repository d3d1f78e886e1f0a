/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Origin of the backend service, compiled in (default http://127.0.0.1:8780). */
  readonly VITE_API_ORIGIN?: string;
  /** The product's web site, named in the updates-off text (default https://orvanta.app). */
  readonly VITE_PRODUCT_SITE?: string;
  /** The npm package of the command-line client (default @orvanta/cli). */
  readonly VITE_CLI_PACKAGE?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

declare module '*.po' {
  import type { Messages } from '@lingui/core';
  export const messages: Messages;
}

declare module 'virtual:first-screen-messages' {
  import type { Messages } from '@lingui/core';
  export const messages: Messages;
}
