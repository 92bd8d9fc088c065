// The rounds behind bench/web.sh: in each round the native program runs once
// and the module's call once in the page, in turn, the order alternating from
// round to round. The native time is the whole run of the process; the
// page's is the call as a script makes it, its bytes in and out included.
import { existsSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
const { launchBrowser, serve, setting } = await import(join(here, '..', 'tests', 'web', 'browser.mjs'));

const rounds = Number(process.env.BENCH_ROUNDS ?? 7);
const programs = setting('KIVEX_PROGRAM_DIR');
const sheet = setting('BENCH_SHEET');
const palette = setting('BENCH_PALETTE');
const photo = process.env.BENCH_PHOTO;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function timeNative(args, cwd) {
  const start = performance.now();
  const run = spawnSync(args[0], args.slice(1), { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  const took = performance.now() - start;
  if (run.status !== 0) throw new Error(`${args.join(' ')}: ${run.stderr}`);
  return took;
}

const browser = await launchBrowser();
const server = await serve({ page: setting('KIVEX_PAGE_DIR'), data: dirname(sheet), photo: photo ? dirname(photo) : dirname(sheet) });
const page = await browser.browser.newPage();
await page.goto(`${server.url}/page/index.html`);
await page.evaluate(async () => {
  window.kivex = await import('./kivex.mjs');
  window.sheets = {};
});
const load = (prefix, path) =>
  page.evaluate(
    async (url, key) => {
      window.sheets[key] = new Uint8Array(await (await fetch(url)).arrayBuffer());
    },
    `/${prefix}/${encodeURIComponent(basename(path))}`,
    path,
  );

const cases = [];
await load('data', sheet);
cases.push({
  name: 'convert 1024x1024 RGBA',
  target: 3,
  native: () => timeNative([join(programs, 'kivex'), sheet, '/dev/null', palette]),
  page: () =>
    page.evaluate(
      async (key, pal) => {
        const start = performance.now();
        const done = await window.kivex.convert(window.sheets[key], pal, { name: 'sheet.png' });
        if (done.status !== 0) throw new Error(done.message);
        return performance.now() - start;
      },
      sheet,
      palette,
    ),
});
if (photo && existsSync(photo)) {
  await load('photo', photo);
  cases.push({
    name: 'choose for a 256x256 photograph',
    target: 3,
    native: () => timeNative([join(programs, 'kivexpal'), photo]),
    page: () =>
      page.evaluate(async (key) => {
        const start = performance.now();
        const done = await window.kivex.choose([{ name: 'photo-256.png', bytes: window.sheets[key] }]);
        if (done.status !== 0) throw new Error(done.message);
        return performance.now() - start;
      }, photo),
  });
}

// A few calls each before timing: the page's first calls grow its memory and
// run while V8 still compiles the module's code in tiers.
for (const benchCase of cases) {
  for (let warm = 0; warm < 3; ++warm) {
    benchCase.native();
    await benchCase.page();
  }
}

console.log('### The browser page against the programs');
console.log();
console.log(
  `Median of ${rounds} interleaved rounds; node, chromium and the programs pinned to core ${process.env.BENCH_CORE} ` +
    '(one core). Native: the whole run of the optimised program; page: the module\'s call in headless chromium. ' +
    'Target: at most 3x.',
);
console.log();
console.log('| work | native ms | page ms | ratio | verdict |');
console.log('|---|---:|---:|---:|---|');
for (const benchCase of cases) {
  const native = [];
  const inPage = [];
  for (let round = 0; round < rounds; ++round) {
    if (round % 2 === 0) {
      native.push(benchCase.native());
      inPage.push(await benchCase.page());
    } else {
      inPage.push(await benchCase.page());
      native.push(benchCase.native());
    }
  }
  const ratio = median(inPage) / median(native);
  const verdict = ratio <= benchCase.target ? 'met' : 'not met';
  console.log(
    `| ${benchCase.name} | ${median(native).toFixed(1)} | ${median(inPage).toFixed(1)} | ${ratio.toFixed(2)} | ` +
      `${verdict} (target ${benchCase.target}x) |`,
  );
}
console.log();

await browser.close();
await server.close();
