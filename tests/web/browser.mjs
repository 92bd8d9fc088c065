// What the page's tests and benchmark share: the machine's chromium, headless
// through puppeteer-core, a static server on the loopback for the page and
// the sheets, and the native programs run the way a user runs them.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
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

// Runs PROGRAM_DIR/program with `args` in a fresh folder that holds the
// sheets (`sheets`: { name: path }) under the names the page gives them, so
// that every message names them alike. Gives { status, stdout, stderr,
// files }: the bytes of each of `outputs` it left, or null.
export function runProgram(program, args, sheets = {}, outputs = []) {
  const folder = mkdtempSync(join(tmpdir(), 'kivex-run-'));
  try {
    for (const [name, path] of Object.entries(sheets)) symlinkSync(path, join(folder, name));
    const run = spawnSync(join(setting('KIVEX_PROGRAM_DIR'), program), args, { cwd: folder, maxBuffer: 1 << 28 });
    if (run.error) throw run.error;
    const files = {};
    for (const name of outputs) {
      try {
        files[name] = statSync(join(folder, name)).isFile() ? readFileSync(join(folder, name)) : null;
      } catch {
        files[name] = null;
      }
    }
    return { status: run.status, stdout: run.stdout, stderr: run.stderr, files };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// In the page: bytes as base64 and back, for what crosses page.evaluate.
export const pageHelpers = `
  window.toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  window.fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
`;
