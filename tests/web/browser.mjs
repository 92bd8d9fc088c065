// What the page's tests and benchmark share: the machine's chromium, headless
// through puppeteer-core, a static server on the loopback for the page and
// the sheets, and the native programs run the way a user runs them.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { availableParallelism, tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';

export function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through tests/web/run.sh or bench/web.sh`);
  return value;
}

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};

// Serves each of `roots` ({ prefix: folder }) under /prefix/ on 127.0.0.1,
// on a port the system picks. Gives { url, close }.
export async function serve(roots) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const [, prefix, ...rest] = path.split('/');
    const root = roots[prefix];
    const file = root && normalize(join(root, ...rest));
    if (!file || !file.startsWith(normalize(root) + sep)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'content-type': contentTypes[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Debian's chromium (KIVEX_CHROMIUM), headless, in a profile of its own that
// goes when the browser does. The sandbox is left on but for root, whom
// chromium refuses to run with it.
export async function launchBrowser() {
  const require = createRequire(join(setting('KIVEX_NODE_MODULES'), 'index.js'));
  const puppeteer = require('puppeteer-core');
  const profile = mkdtempSync(join(tmpdir(), 'kivex-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: setting('KIVEX_CHROMIUM'),
    headless: true,
    userDataDir: profile,
    args,
  });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Where `program` is taken from: the programs built without the sanitizers
// (KIVEX_REFERENCE_DIR, where the test build has them), which the page is
// compared with thousands of times and which are the same code as the
// sanitized ones that the programs' own tests run; else PROGRAM_DIR.
function programPath(program) {
  const reference = process.env.KIVEX_REFERENCE_DIR;
  if (reference && existsSync(join(reference, program))) return join(reference, program);
  return join(setting('KIVEX_PROGRAM_DIR'), program);
}

function runFolder(sheets) {
  const folder = mkdtempSync(join(tmpdir(), 'kivex-run-'));
  for (const [name, path] of Object.entries(sheets)) symlinkSync(path, join(folder, name));
  return folder;
}

function runOutputs(folder, outputs) {
  const files = {};
  for (const name of outputs) {
    try {
      files[name] = statSync(join(folder, name)).isFile() ? readFileSync(join(folder, name)) : null;
    } catch {
      files[name] = null;
    }
  }
  return files;
}

// Runs the program with `args` in a fresh folder that holds the sheets
// (`sheets`: { name: path }) under the names the page gives them, so that
// every message names them alike. Gives { status, stdout, stderr, files }:
// the bytes of each of `outputs` it left, or null.
export function runProgram(program, args, sheets = {}, outputs = []) {
  const folder = runFolder(sheets);
  try {
    const run = spawnSync(programPath(program), args, { cwd: folder, maxBuffer: 1 << 28 });
    if (run.error) throw run.error;
    return { status: run.status, stdout: run.stdout, stderr: run.stderr, files: runOutputs(folder, outputs) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// As runProgram, as a promise: as many runs at once as there are cores, so
// that a sweep's runs go side by side and beside the browser's work.
const runSlots = { free: Math.max(1, availableParallelism()), waiting: [] };

async function takeRunSlot() {
  if (runSlots.free > 0) {
    runSlots.free -= 1;
    return;
  }
  await new Promise((resolve) => runSlots.waiting.push(resolve));
}

function giveRunSlot() {
  const next = runSlots.waiting.shift();
  if (next) next();
  else runSlots.free += 1;
}

export async function runProgramAsync(program, args, sheets = {}, outputs = []) {
  await takeRunSlot();
  const folder = runFolder(sheets);
  try {
    const { status, stdout, stderr } = await new Promise((resolve, reject) => {
      const child = spawn(programPath(program), args, { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
      const out = [];
      const err = [];
      child.stdout.on('data', (chunk) => out.push(chunk));
      child.stderr.on('data', (chunk) => err.push(chunk));
      child.on('error', reject);
      child.on('close', (code) => resolve({ status: code, stdout: Buffer.concat(out), stderr: Buffer.concat(err) }));
    });
    return { status, stdout, stderr, files: runOutputs(folder, outputs) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
    giveRunSlot();
  }
}

// In the page: bytes as base64 and back, for what crosses page.evaluate; a
// sheet of the served suite; and a sheet through the module's convert and
// review, as the tests compare them with kivex's and kivexview's runs.
export const pageHelpers = `
  window.toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  window.fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  window.suiteSheet = async (name) =>
    new Uint8Array(await (await fetch('../suite/' + encodeURIComponent(name))).arrayBuffer());
  window.convertAndReview = async (kivex, bytes, palette, convertOptions, reviewOptions) => {
    const converted = await kivex.convert(bytes, palette, convertOptions);
    const reviewed = await kivex.review(bytes, palette, reviewOptions);
    return {
      status: converted.status,
      message: converted.message,
      listing: converted.listing && toBase64(converted.listing),
      sprites: converted.columns * converted.rows,
      reviewStatus: reviewed.status,
      reviewMessage: reviewed.message,
      report: reviewed.report,
      preview: reviewed.preview && toBase64(reviewed.preview),
    };
  };
`;
