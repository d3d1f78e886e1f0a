// Builds the data-table bench page (table/) with the page's own plugins, packages and sources:
// everything comes from frontend/node_modules and frontend/src, nothing is installed here.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const FRONTEND = join(import.meta.dirname, '../../frontend');
const fromFrontend = (file) => import(pathToFileURL(join(FRONTEND, 'node_modules', file)).href);

const { default: react } = await fromFrontend('@vitejs/plugin-react/dist/index.js');
const { default: lingui } = await fromFrontend('@lingui/vite-plugin/dist/index.mjs');
const { default: tailwindcss } = await fromFrontend('@tailwindcss/vite/dist/index.mjs');
const { getConfig } = await fromFrontend('@lingui/conf/dist/index.mjs');
// The page's catalogs and macro settings (in frontend/package.json).
const linguiConfig = getConfig({ cwd: FRONTEND });

// Bare imports of the bench's own files are resolved as if the page had made them, so there is
// one copy of React and Lingui: the page's.
function resolveFromFrontend() {
  const importer = join(FRONTEND, 'src/main.tsx');
  return {
    name: 'resolve-from-frontend',
    enforce: 'pre',
    async resolveId(id, from, options) {
      if (from === undefined || from.startsWith(FRONTEND) || id.startsWith('.') || id.startsWith('/') || id.startsWith('\0')) return null;
      if (from.includes('/node_modules/')) return null;
      return this.resolve(id, importer, { ...options, skipSelf: true });
    },
  };
}

export default {
  root: join(import.meta.dirname, 'table'),
  configFile: false,
  logLevel: 'warn',
  plugins: [
    resolveFromFrontend(),
    react({ babel: { plugins: [[join(FRONTEND, 'node_modules/@lingui/babel-plugin-lingui-macro/dist/index.cjs'), { linguiConfig }]] } }),
    lingui({ failOnMissing: true, failOnCompileError: true, cwd: FRONTEND }),
    tailwindcss(),
  ],
  build: {
    outDir: join(import.meta.dirname, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE' && warning.message.includes('"use client"')) return;
        warn(warning);
      },
    },
  },
};
