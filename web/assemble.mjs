// node assemble.mjs COMPILED.js COMPILED.wasm SOURCE_DIR PAGE_DIR
//
// Puts the page together from the compiled module (Emscripten's script and
// its WebAssembly) and web/'s sources:
//
//   engine.js                        the compiled module's script, the calls
//                                    (calls.js) and the page's worker, as
//                                    text, and the WebAssembly in base64:
//                                    the page starts its worker from these,
//                                    so it loads nothing it could be
//                                    refused and works from file:// as from
//                                    any server
//   kivex.mjs                        the same module and calls as an ES
//                                    module for scripts, taken from
//                                    engine.js, so the compiled code is
//                                    stored once
//   index.html, page.css, page.js    the page itself
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [compiledJs, compiledWasm, sourceDir, pageDir] = process.argv.slice(2);
if (!pageDir) {
  console.error('usage: node assemble.mjs COMPILED.js COMPILED.wasm SOURCE_DIR PAGE_DIR');
  process.exit(2);
}
mkdirSync(pageDir, { recursive: true });
// What earlier builds put beside the page and it no longer has.
for (const old of ['kivex_wasm.mjs', 'kivex_wasm.wasm']) rmSync(join(pageDir, old), { force: true });

const compiled = readFileSync(compiledJs, 'utf8');
const calls = readFileSync(join(sourceDir, 'calls.js'), 'utf8');
const worker = readFileSync(join(sourceDir, 'page', 'worker.js'), 'utf8');
const wasm = readFileSync(compiledWasm).toString('base64');

// Set on the global object, so that the page's classic script and an ES
// module's import both find it.
writeFileSync(
  join(pageDir, 'engine.js'),
  `// The compiled module and the page's worker: the module's script, the calls
// over it and the worker's script as text, and the module's WebAssembly in
// base64. page.js starts its worker from these, kivex.mjs its module.
globalThis.kivexEngine = {
  compiled: ${JSON.stringify(compiled)},
  calls: ${JSON.stringify(calls)},
  worker: ${JSON.stringify(worker)},
  wasm: '${wasm}',
};\n`,
);

writeFileSync(
  join(pageDir, 'kivex.mjs'),
  `// The sprite tools as an ES module: convert, review, choose, swatch and
// paletteFile take a sheet's (or a palette's) bytes and give what kivex,
// kivexview, kivexpal and dormel would write and print. See calls.js in the
// source for each.
//
//   import { convert } from './kivex.mjs';
//   const done = await convert(pngBytes, '00FF1C03E0E3FCFF4992B66DDB24496D', { name: 'hero.png' });
//   // done.status 0: done.listing holds the .h file; else done.message says why
import './engine.js';

const engine = globalThis.kivexEngine;
// The module's script and the calls, from the page's own copy of them.
const { createKivexModule, kivexCalls } = new Function(
  \`\${engine.compiled}\\n\${engine.calls}\\nreturn { createKivexModule, kivexCalls };\`,
)();

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

let started = null;

// Starts the module once; \`options\` go to its factory the first time.
export function start(options = {}) {
  if (!started) {
    started = createKivexModule({ wasmBinary: decodeBase64(engine.wasm), ...options }).then((module) => {
      module._kivexStart();
      return module;
    });
  }
  return started;
}

export const { convert, review, choose, swatch, paletteFile } = kivexCalls(start);
`,
);

for (const file of ['index.html', 'page.css', 'page.js']) {
  copyFileSync(join(sourceDir, 'page', file), join(pageDir, file));
}
