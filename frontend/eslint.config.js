// Lint for the page: typescript-eslint's recommended rules, React's hook rules, short functions and
// the import boundaries between the page's folders (a test checks that no folders import each
// other in a cycle).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The folders of the page's features; lib/ and components/ serve them all and import none of them.
const FEATURES = ['account', 'automations', 'media', 'panels', 'projects', 'providers', 'screens', 'sessions', 'settings', 'shell', 'studio', 'updates', 'visibility', 'workspace'];

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'src/locales/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  reactHooks.configs.flat['recommended-latest'],
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // A timer or handle that a closure declared before it reads stays a let.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}', 'src/test/**'],
    rules: {
      'max-lines-per-function': ['error', { max: 150, skipBlankLines: true, skipComments: true }],
    },
  },
  {
    files: ['src/lib/**/*.{ts,tsx}', 'src/components/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        { patterns: [{ regex: `^(\\.\\./)+(${FEATURES.join('|')})(/|$)`, message: 'lib/ and components/ import no feature folder; move what both need down here.' }] },
      ],
    },
  },
  {
    files: ['*.{js,mjs}', 'scripts/**/*.{js,mjs}'],
    languageOptions: { globals: globals.node },
  },
);
