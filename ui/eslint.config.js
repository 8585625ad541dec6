// The page shows text only: no markup from strings anywhere in the interface.
import svelte from 'eslint-plugin-svelte';
import * as tsStrip from './eslint-ts-parser.js';

const noMarkupFromText = [
  'error',
  { selector: "MemberExpression[property.name='innerHTML']", message: 'Set text, not markup (innerHTML).' },
  { selector: "MemberExpression[property.name='outerHTML']", message: 'Set text, not markup (outerHTML).' },
  { selector: "CallExpression[callee.property.name='insertAdjacentHTML']", message: 'Insert nodes, not markup.' },
  {
    selector: "CallExpression[callee.object.name='document'][callee.property.name=/^write(ln)?$/]",
    message: 'No document.write.',
  },
];

export default [
  { ignores: ['build/**', 'node_modules/**'] },
  {
    files: ['src/**/*.ts'],
    languageOptions: { parser: tsStrip, sourceType: 'module' },
    rules: { 'no-restricted-syntax': noMarkupFromText },
  },
  ...svelte.configs.base,
  {
    files: ['src/**/*.svelte'],
    languageOptions: { parserOptions: { parser: tsStrip } },
    rules: { 'svelte/no-at-html-tags': 'error', 'no-restricted-syntax': noMarkupFromText },
  },
  {
    // Rune modules: the Svelte parser reads them, our parser strips their types.
    files: ['src/**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: tsStrip } },
    rules: { 'no-restricted-syntax': noMarkupFromText },
  },
];
