import js from '@eslint/js';

// The framework's own page script (desktop/framework/ipc_script.js) and its tests: plain
// JavaScript outside this project, linted with the rules of the page's own code. Run from the
// repository's root (the native tests do): eslint --config web/eslint.framework.config.js ...
export default [
  {
    files: ['desktop/framework/*.js'],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        window: 'readonly',
        Reflect: 'readonly',
        EventTarget: 'readonly',
        Event: 'readonly',
        FinalizationRegistry: 'readonly',
        ReadableStream: 'readonly',
        Headers: 'readonly',
        Response: 'readonly',
        fetch: 'readonly',
      },
    },
  },
  {
    files: ['desktop/tests/*.mjs'],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: {
        AbortController: 'readonly',
        AbortSignal: 'readonly',
        Blob: 'readonly',
        EventTarget: 'readonly',
        Headers: 'readonly',
        ReadableStream: 'readonly',
        Response: 'readonly',
        TextDecoder: 'readonly',
        URL: 'readonly',
        console: 'readonly',
        setTimeout: 'readonly',
      },
    },
  },
];
