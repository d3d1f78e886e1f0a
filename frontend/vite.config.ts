import { createCompiledCatalog, getCatalogs } from '@lingui/cli/api';
import { getConfig as linguiConfig } from '@lingui/conf';
import { lingui } from '@lingui/vite-plugin';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { normalizePath, type Plugin, type Rollup } from 'vite';
import { defineConfig } from 'vitest/config';

// The chunks `start` names and every chunk they import statically, by file name; `outside`, a
// chunk left out, is not followed either.
function staticImports(bundle: Rollup.OutputBundle, start: readonly string[], outside?: string): Set<string> {
  const files = new Set<string>();
  const visit = (fileName: string) => {
    const chunk = bundle[fileName];
    if (chunk?.type !== 'chunk' || files.has(fileName) || fileName === outside) return;
    files.add(fileName);
    chunk.imports.forEach(visit);
  };
  start.forEach(visit);
  return files;
}

// The English messages of the first screen (virtual:first-screen-messages): in a build, those
// whose origin is a module of the first screen's script, found once the chunks are made, so the
// first screen carries its own texts and the whole catalog comes after it. Served whole in
// development and in the tests.
const FIRST_SCREEN_MESSAGES = 'virtual:first-screen-messages';
const FIRST_SCREEN_MESSAGES_SLOT = '__ORVANTA_FIRST_SCREEN_MESSAGES__';

function firstScreenMessages(): Plugin {
  const root = dirname(fileURLToPath(import.meta.url));
  let build = false;
  return {
    name: 'first-screen-messages',
    configResolved(config) {
      build = config.command === 'build';
    },
    resolveId(id) {
      return id === FIRST_SCREEN_MESSAGES ? `\0${FIRST_SCREEN_MESSAGES}` : undefined;
    },
    load(id) {
      if (id !== `\0${FIRST_SCREEN_MESSAGES}`) return undefined;
      if (!build) return `export { messages } from ${JSON.stringify(normalizePath(resolve(root, 'src/locales/en/messages.po')))};`;
      return `export const messages = /* @__PURE__ */ JSON.parse(${FIRST_SCREEN_MESSAGES_SLOT});`;
    },
    async renderChunk(code, chunk, _options, meta) {
      if (!code.includes(FIRST_SCREEN_MESSAGES_SLOT)) return null;
      // The chunk that holds the messages is the first screen's; with every chunk it imports
      // statically it is the first screen's script.
      const modules = new Set<string>();
      const seen = new Set<string>();
      const visit = (fileName: string) => {
        const item = meta.chunks[fileName];
        if (item === undefined || seen.has(fileName)) return;
        seen.add(fileName);
        for (const id of item.moduleIds) if (!id.includes('/node_modules/') && id.startsWith(`${normalizePath(root)}/`)) modules.add(id.slice(normalizePath(root).length + 1));
        item.imports.forEach(visit);
      };
      visit(chunk.fileName);
      const config = linguiConfig({ cwd: root });
      const [catalog] = await getCatalogs(config);
      if (catalog === undefined) this.error('no Lingui catalog is configured');
      const entries = await catalog.read('en');
      const { messages } = await catalog.getTranslations('en', { fallbackLocales: config.fallbackLocales || {}, sourceLocale: config.sourceLocale ?? 'en' });
      const chosen = Object.fromEntries(
        Object.entries(messages).filter(([id]) => entries?.[id]?.origin?.some(([file]) => modules.has(normalizePath(file))) === true),
      );
      const { source, errors } = createCompiledCatalog('en', chosen, { namespace: 'json' });
      if (errors.length > 0) this.error(`the first screen's messages could not be compiled: ${errors.map((e) => e.id).join(', ')}`);
      const compiled = (JSON.parse(source) as { messages: unknown }).messages;
      return { code: code.replaceAll(FIRST_SCREEN_MESSAGES_SLOT, JSON.stringify(JSON.stringify(compiled))), map: null };
    },
  };
}

// The screens' script (React and the screens with their English messages, imported by the entry
// as the boot's calls go out) is announced in the HTML, so the browser fetches and compiles it
// beside the entry instead of after it has run.
function preloadScreens(): Plugin {
  return {
    name: 'preload-screens',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, { bundle, chunk }) {
        if (bundle === undefined || chunk === undefined) return;
        const screens = Object.values(bundle).filter(
          (item) => item.type === 'chunk' && item.moduleIds.some((id) => id.endsWith('/src/render.tsx')),
        );
        // The entry itself is the page's script tag already.
        const files = staticImports(bundle, screens.map((item) => item.fileName), chunk.fileName);
        return [...files].map((fileName) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${fileName}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// The face the sign-in screen's text is set in (the body's family for Latin text, all its weights
// in one variable face) is announced in the HTML too: fetched beside the scripts, it is in when the
// screen is first laid out, which then sets its text once in it instead of in a stand-in face and
// again. The family's other faces are not declared before the whole stylesheet comes (fonts.css),
// so the first layout has no unloaded face of it to match a system family for.
const FIRST_SCREEN_FONTS = /^assets\/instrument-sans-latin-wght-normal-[\w-]+\.woff2$/;

function preloadFonts(): Plugin {
  return {
    name: 'preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, { bundle }) {
        if (bundle === undefined) return;
        return Object.keys(bundle)
          .filter((fileName) => FIRST_SCREEN_FONTS.test(fileName))
          .sort()
          .map((fileName) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: `/${fileName}` },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

// The entry script runs as soon as it has arrived (async), not once the stylesheet is in too: it
// sends the boot's calls, which then travel while the stylesheet is read. Its first render waits
// for the document and its stylesheets itself (render.tsx).
function asyncEntry(): Plugin {
  return {
    name: 'async-entry',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const entry = '<script type="module" crossorigin src=';
        if (!html.includes(entry)) throw new Error('index.html has no entry script');
        return html.replace(entry, '<script type="module" async crossorigin src=');
      },
    },
  };
}

// The first screen's stylesheet holds the utilities of the sources it lists (firstScreen.css); a
// component of the first screen's script missing there would be drawn unstyled until the whole
// sheet is in. The build fails instead, naming it.
const FIRST_SCREEN_CSS = fileURLToPath(new URL('./src/firstScreen.css', import.meta.url));

function unlistedFirstScreenSources(css: string, cssFile: string, modules: readonly string[]): string[] {
  // Module ids have forward slashes on every system.
  const listed = [...css.matchAll(/^@source\s+'([^']+)';/gm)].flatMap(([, path]) => (path === undefined ? [] : [normalizePath(resolve(dirname(cssFile), path))]));
  return modules.filter((id) => id.endsWith('.tsx') && !listed.some((path) => id === path || id.startsWith(`${path}/`)));
}

function checkFirstScreenSources(): Plugin {
  // Other pages built with these settings (the boot benchmark's bare page) have no first screen.
  let thisPage = false;
  return {
    name: 'check-first-screen-sources',
    apply: 'build',
    configResolved(config) {
      thisPage = normalizePath(resolve(config.root)) === normalizePath(dirname(fileURLToPath(import.meta.url)));
    },
    generateBundle(_options, bundle) {
      if (!thisPage) return;
      const chunks = Object.values(bundle).filter((item) => item.type === 'chunk');
      const first = chunks.find((chunk) => chunk.moduleIds.some((id) => id.endsWith('/src/render.tsx')));
      if (first === undefined) this.error('no chunk holds src/render.tsx');
      // The first screen's script: its chunk and the chunks it imports statically.
      const names = staticImports(bundle, [first.fileName]);
      const modules = chunks.filter((chunk) => names.has(chunk.fileName)).flatMap((chunk) => chunk.moduleIds.filter((id) => !id.includes('/node_modules/')));
      const missing = unlistedFirstScreenSources(readFileSync(FIRST_SCREEN_CSS, 'utf8'), FIRST_SCREEN_CSS, modules);
      if (missing.length > 0) this.error(`src/firstScreen.css lists no @source for ${missing.join(', ')}, which the first screen's script holds`);
    },
  };
}

export default defineConfig({
  plugins: [
    // The message macros become catalog lookups by generated id at build time.
    react({ babel: { plugins: ['@lingui/babel-plugin-lingui-macro'] } }),
    // Catalogs (.po) are compiled when imported; a Vietnamese text missing fails the build.
    lingui({ failOnMissing: true, failOnCompileError: true }),
    firstScreenMessages(),
    tailwindcss(),
    preloadScreens(),
    preloadFonts(),
    asyncEntry(),
    checkFirstScreenSources(),
  ],
  resolve: {
    alias: {
      // The dialog primitive's scroll lock writes a <style> element, which the page's policy refuses.
      'react-remove-scroll': fileURLToPath(new URL('./src/lib/removeScroll.tsx', import.meta.url)),
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every asset stays a file of its own: the executable embeds the folder file by file.
    assetsInlineLimit: 0,
    // The window's web view and Chromium both preload modules natively.
    modulePreload: { polyfill: false },
    rollupOptions: {
      // Libraries marked "use client" for server rendering; meaningless in this page.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE' && warning.message.includes('"use client"')) return;
        warn(warning);
      },
      output: {
        // React is a script of its own beside the screens': the browser parses each script on a
        // thread of its own as it arrives, so the two are ready sooner than one script of both.
        // Every further script before the first screen costs its main thread more than it saves.
        manualChunks(id) {
          if (/\/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'react';
          return undefined;
        },
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // The dialog primitive goes through the page's transform, so it gets the page's scroll lock.
    server: { deps: { inline: ['@radix-ui/react-dialog'] } },
    // The machine is shared: a few workers keep timed waits from starving.
    maxWorkers: 3,
    // A whole sign-in-to-workspace flow can take seconds on a loaded machine, and a wait for the
    // screen's first load up to 20 s (src/test/setup.ts).
    testTimeout: 45_000,
    restoreMocks: true,
    unstubGlobals: true,
  },
});
