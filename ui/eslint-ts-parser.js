// ESLint reads our TypeScript through this parser: type syntax is blanked out (positions
// stay where they are) and the rest is parsed as plain JavaScript. The type-aware parser
// cannot be used beside the TypeScript compiler this project builds with.
import { transformSync } from 'amaro';
import * as espree from 'espree';

export function parseForESLint(code, options = {}) {
  const js = transformSync(code, { mode: 'strip-only' }).code;
  const ast = espree.parse(js, {
    ecmaVersion: 'latest',
    sourceType: options.sourceType ?? 'module',
    range: true,
    loc: true,
    tokens: true,
    comment: true,
    ecmaFeatures: options.ecmaFeatures ?? {},
  });
  return { ast };
}

export const meta = { name: 'orlix-ts-strip', version: '1' };
