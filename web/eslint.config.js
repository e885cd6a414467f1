import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// Imports flow one way: views -> session -> data -> bridge -> shell. A layer imports only the
// layers below it; only bridge/ talks to shell/. Tests may reach anywhere.
const views = [
  'mainShell',
  'tasks',
  'taskDetail',
  'streams',
  'issues',
  'ideas',
  'settings',
  'quickadd',
  'ui',
  'diagnostics',
];
const parent = (folders) => `^(\\.\\./)+(${folders.join('|')})(/|$)`;
function layer(files, forbidden, message) {
  return {
    files,
    ignores: ['src/**/*.test.{ts,tsx}', 'src/test/**'],
    rules: {
      'no-restricted-imports': ['error', { patterns: [{ regex: parent(forbidden), message }] }],
    },
  };
}
const viewFiles = views.map((folder) => `src/${folder}/**/*.{ts,tsx}`);

export default tseslint.config(
  { ignores: ['dist', 'node_modules', 'test-results', 'playwright-report'] },
  js.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: {
        project: ['./tsconfig.json', './tsconfig.node.json'],
        tsconfigRootDir: import.meta.dirname,
      },
    },
    rules: {
      // The shell's contract is that a failed command rejects with one plain text, and the page
      // passes that text on unchanged, so non-Error rejections and throws are deliberate.
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ...reactHooks.configs.flat.recommended,
  },
  layer(
    ['src/shell/**/*.ts', 'src/lib/**/*.ts'],
    ['bridge', 'data', 'session', 'lib', ...views],
    'shell/ and lib/ sit at the bottom: they import nothing of the page.',
  ),
  layer(
    ['src/bridge/**/*.{ts,tsx}'],
    ['data', 'session', ...views],
    'bridge/ may only use shell/.',
  ),
  layer(
    ['src/data/**/*.{ts,tsx}'],
    ['shell', 'session', ...views],
    'data/ may use bridge/ (never shell/ directly), not session/ or a view.',
  ),
  layer(
    ['src/session/**/*.{ts,tsx}'],
    ['shell', ...views],
    'session/ may use data/ and bridge/, never shell/ directly or a view.',
  ),
  layer(viewFiles, ['shell'], 'Views reach the shell only through bridge/.'),
  {
    files: ['**/*.js'],
    ...tseslint.configs.disableTypeChecked,
  },
);
