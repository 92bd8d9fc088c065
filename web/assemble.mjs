// node assemble.mjs COMPILED.js COMPILED.wasm SOURCE_DIR PAGE_DIR
//
// Puts the page together from the compiled module (Emscripten's script and
// its WebAssembly) and web/'s sources:
//
//   kivex_wasm.mjs, kivex_wasm.wasm  the compiled module as an ES module
//   kivex.mjs                        the calls (calls.js) over it, for scripts
//   engine.js                        the same module and calls for the page,
//                                    as the source of its worker with the
//                                    WebAssembly inside, so the page loads
//                                    nothing it could be refused: it works
//                                    from file:// as from any server
//   index.html, page.css, page.js    the page itself
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [compiledJs, compiledWasm, sourceDir, pageDir] = process.argv.slice(2);
if (!pageDir) {
  console.error('usage: node assemble.mjs COMPILED.js COMPILED.wasm SOURCE_DIR PAGE_DIR');
  process.exit(2);
}
mkdirSync(pageDir, { recursive: true });

const compiled = readFileSync(compiledJs, 'utf8');
const calls = readFileSync(join(sourceDir, 'calls.js'), 'utf8');
const worker = readFileSync(join(sourceDir, 'page', 'worker.js'), 'utf8');

writeFileSync(join(pageDir, 'kivex_wasm.mjs'), `${compiled}\nexport default createKivexModule;\n`);
copyFileSync(compiledWasm, join(pageDir, 'kivex_wasm.wasm'));

writeFileSync(
  join(pageDir, 'kivex.mjs'),
  `// The sprite tools as an ES module: convert, review, choose and swatch take
// a sheet's (or a palette's) bytes and give what kivex, kivexview, kivexpal
// and dormel would write and print. See calls.js in the source for each.
//
//   import { convert } from './kivex.mjs';
//   const done = await convert(pngBytes, '00FF1C03E0E3FCFF4992B66DDB24496D', { name: 'hero.png' });
//   // done.status 0: done.listing holds the .h file; else done.message says why
import createKivexModule from './kivex_wasm.mjs';

let started = null;

// Starts the module once; \`options\` go to its factory the first time.
export function start(options = {}) {
  if (!started) {
    const settings = { locateFile: (file) => new URL(file, import.meta.url).href, ...options };
    started = createKivexModule(settings).then((module) => {
      module._kivexStart();
      return module;
    });
  }
  return started;
}

${calls}
export const { convert, review, choose, swatch, paletteFile } = kivexCalls(start);
`,
);

const wasm = readFileSync(compiledWasm).toString('base64');
const engine = `${compiled}\n${calls}\n${worker}`;
writeFileSync(
  join(pageDir, 'engine.js'),
  `// The page's worker, built from the compiled module: its source, and its
// WebAssembly in base64. page.js starts it from these.
var kivexEngine = { source: ${JSON.stringify(engine)}, wasm: '${wasm}' };\n`,
);

for (const file of ['index.html', 'page.css', 'page.js']) {
  copyFileSync(join(sourceDir, 'page', file), join(pageDir, file));
}
