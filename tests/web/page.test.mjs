// The page in headless chromium against the programs: every sheet of the
// made PNG suite through the page's controls and through the module's
// calls, held byte for byte against kivex, kivexview, kivexpal and dormel.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launchBrowser, pageHelpers, runProgram, runProgramAsync, serve, setting } from './browser.mjs';

const pageDir = setting('KIVEX_PAGE_DIR');
const suiteDir = setting('KIVEX_SUITE_DIR');

// Every entry a different colour, so that a wrong index shows.
const palette = '00FF1C03E0E3FCFF4992B66DDB24496D';

// The suite's files with the reader's reason for the damaged ones.
const suite = readFileSync(join(suiteDir, 'suite.tsv'), 'utf8')
  .split('\n')
  .slice(1)
  .filter((line) => line !== '')
  .map((line) => {
    const [name, reason] = line.split('\t');
    return { name, reason, path: join(suiteDir, name) };
  });
const sound = suite.filter((file) => file.reason === '');
const damaged = suite.filter((file) => file.reason !== '');

const base = (name) => name.replace(/\.png$/i, '');
const programOf = (tool, variant) => (variant === 'Adjusted' ? `${tool}ad` : tool);

// The preview the page offers until told otherwise: enlarged 4 times, with
// the cell grid, as kivexview draws it with these options.
const pageLook = ['--scale', '4', '--grid'];

// What the programs make of `file`: kivex's listing and status line, and
// kivexview's report (its standard output without the closing DONE!) and
// preview, under the output names the page gives them, kivexview with the
// options `look`. Each is run once for each sheet, build, palette and look.
const programRuns = new Map();
const runKey = (file, variant, pal, look) => `${file.name}\t${variant}\t${pal}\t${look.join(' ')}`;
function programsOn(file, variant, pal = palette, look = []) {
  const key = runKey(file, variant, pal, look);
  if (!programRuns.has(key)) programRuns.set(key, runPrograms(file, variant, pal, look));
  return programRuns.get(key);
}

// The two runs of runPrograms, as runProgram's arguments.
function programCalls(file, variant, pal, look) {
  const listing = `${base(file.name)}.h`;
  const preview = `${base(file.name)}-preview.png`;
  const sheets = { [file.name]: file.path };
  return {
    listing,
    preview,
    convert: [programOf('kivex', variant), [file.name, listing, pal], sheets, [listing]],
    review: [programOf('kivexview', variant), [...look, file.name, preview, pal], sheets, [preview]],
  };
}

function runPrograms(file, variant, pal, look) {
  const calls = programCalls(file, variant, pal, look);
  return programResults(calls, runProgram(...calls.convert), runProgram(...calls.review));
}

// What programsOn gives for each of `files`, run side by side into its
// cache: a sweep starts it before the browser's work and waits for it after.
async function prefetchPrograms(files, variant, pal = palette, look = []) {
  await Promise.all(
    files.map(async (file) => {
      const key = runKey(file, variant, pal, look);
      if (programRuns.has(key)) return;
      const calls = programCalls(file, variant, pal, look);
      const [converted, reviewed] = await Promise.all([
        runProgramAsync(...calls.convert),
        runProgramAsync(...calls.review),
      ]);
      programRuns.set(key, programResults(calls, converted, reviewed));
    }),
  );
}

function programResults({ listing, preview }, converted, reviewed) {
  const report = reviewed.stdout.toString();
  return {
    convertStatus: converted.status,
    convertMessage: converted.stderr.toString(),
    convertOut: converted.stdout.toString(),
    listing: converted.files[listing],
    reviewStatus: reviewed.status,
    reviewMessage: reviewed.stderr.toString(),
    report: report.replace(/DONE!\r\n$/, ''),
    preview: reviewed.files[preview],
  };
}

const fromBase64 = (text) => (text === null ? null : Buffer.from(text, 'base64'));

let browser;
let server;

before(async () => {
  assert.ok(sound.length > 0 && damaged.length > 0, `the made suite in ${suiteDir} holds sound and damaged files`);
  browser = await launchBrowser();
  server = await serve({ page: pageDir, suite: suiteDir });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(url = `${server.url}/page/index.html`) {
  const page = await browser.browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(url);
  await page.evaluate(pageHelpers);
  // The page is ready once its worker has painted the swatches.
  await page.waitForFunction(() => document.getElementById('entry-0').style.background !== '');
  // The palette typed in as a user does, replacing the page's default.
  await page.click('#palette', { clickCount: 3 });
  await page.type('#palette', palette);
  return { page, problems };
}

// Waits for the page to finish with the sheet `name`: its listing link, or
// the failure on the status line. Gives what the page then offers.
async function pageResults(page, name) {
  await page.waitForFunction(
    (sheet) => {
      const status = document.getElementById('status').textContent;
      const done = status.startsWith(`${sheet}: `) && status.endsWith('DONE!');
      return (done && document.getElementById('listing') !== null) || status.includes(`sprite sheet '${sheet}'`);
    },
    { timeout: 60000 },
    name,
  );
  return page.evaluate(async () => {
    const bytesAt = async (anchor) =>
      anchor && !anchor.hidden ? toBase64(new Uint8Array(await (await fetch(anchor.href)).arrayBuffer())) : null;
    const listing = document.getElementById('listing');
    return {
      status: document.getElementById('status').textContent,
      listing: await bytesAt(listing),
      listingName: listing ? listing.download : null,
      report: document.getElementById('report').textContent,
      preview: await bytesAt(document.getElementById('preview-png')),
    };
  });
}

// Puts `file` into the page's file input, as a user opening it does.
async function dropSheet(page, file) {
  const input = await page.$('#sheets');
  await input.uploadFile(file.path);
  return pageResults(page, file.name);
}

// The page's results for `file` held against the programs'.
function assertSameAsPrograms(shown, expected, file) {
  const what = `${file.name}`;
  if (expected.convertStatus === 0) {
    assert.equal(shown.status, `${file.name}: ${expected.convertOut.replace(/\r\n/g, ' ').trim()}`, what);
    assert.deepEqual(fromBase64(shown.listing), expected.listing, `${what}: the listing`);
    assert.equal(shown.listingName, `${base(file.name)}.h`, what);
  } else {
    assert.equal(shown.status, expected.convertMessage.replace(/\n$/, ''), `${what}: the status line`);
    assert.equal(shown.listing, null, `${what}: no listing after a failure`);
  }
  assert.equal(shown.report, expected.report.replace(/\r\n/g, '\n'), `${what}: the report`);
  if (expected.reviewStatus === 0) {
    assert.deepEqual(fromBase64(shown.preview), expected.preview, `${what}: the preview`);
  } else {
    assert.equal(shown.preview, null, `${what}: no preview after a failure`);
  }
}

describe('the page', () => {
  test('shows every sheet of the made suite as kivex and kivexview make it', async () => {
    const { page, problems } = await openPage();
    const programs = prefetchPrograms(suite, 'Plain', palette, pageLook);
    const shown = [];
    for (const file of suite) shown.push(await dropSheet(page, file));
    await programs;
    suite.forEach((file, i) => assertSameAsPrograms(shown[i], programsOn(file, 'Plain', palette, pageLook), file));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('names a damaged sheet on its status line exactly as kivex does', async () => {
    const { page } = await openPage();
    const file = damaged.find((candidate) => candidate.reason.includes('CRC')) ?? damaged[0];
    const shown = await dropSheet(page, file);
    const expected = programsOn(file, 'Plain');
    assert.notEqual(expected.convertStatus, 0);
    assert.match(shown.status, new RegExp(`^kivex: cannot read sprite sheet '${file.name}': `));
    assert.equal(`${shown.status}\n`, expected.convertMessage);
    await page.close();
  });

  test('redraws the preview and the listing when an entry gets a new code', async () => {
    const { page } = await openPage();
    // A photograph uses every entry; entry 4 (E0) becomes 1F, a code the
    // palette does not hold.
    const file = sound.find((candidate) => candidate.name.startsWith('photo-rgb8')) ?? sound[0];
    await dropSheet(page, file);
    const before = await page.$eval('#preview', (canvas) => canvas.toDataURL());
    const entry = 4;
    const code = (parseInt(palette.substr(2 * entry, 2), 16) ^ 0xff).toString(16).toUpperCase().padStart(2, '0');
    await page.click(`#entry-${entry}`);
    await page.click(`#code-${code}`);
    const changed = `${palette.slice(0, 2 * entry)}${code}${palette.slice(2 * entry + 2)}`;
    assert.equal(await page.$eval('#palette', (field) => field.value), changed);
    const shown = await pageResults(page, file.name);
    const after = await page.$eval('#preview', (canvas) => canvas.toDataURL());
    assert.notEqual(after, before, 'the preview changed');
    assertSameAsPrograms(shown, programsOn(file, 'Plain', changed, pageLook), file);
    await page.close();
  });

  test('chooses the palette kivexpal chooses, kept entries kept', async () => {
    const { page } = await openPage();
    const sheets = sound.filter((file) => /rgb|palette|grey|gray/i.test(file.name)).slice(0, 3);
    for (const file of sheets) await dropSheet(page, file);
    await page.click('#entry-0');
    await page.click('#code-E3');
    await page.click('#lock');
    await page.click('#choose');
    await page.waitForFunction(() => !document.getElementById('choose').disabled, { timeout: 120000 });
    const links = Object.fromEntries(sheets.map((file) => [file.name, file.path]));
    const chosen = runProgram('kivexpal', ['--keep', '0=E3', ...sheets.map((file) => file.name)], links);
    assert.equal(chosen.status, 0, chosen.stderr.toString());
    assert.equal(await page.$eval('#palette', (field) => field.value), chosen.stdout.toString().trim());
    assert.equal(await page.$eval('#choice-report', (report) => report.textContent), chosen.stderr.toString());
    assert.match(chosen.stdout.toString(), /^E3/);
    await page.close();
  });

  test('lists with the transparent entry chosen as kivex --transparent does', async () => {
    const { page } = await openPage();
    const file = sound.find((candidate) => candidate.name.startsWith('photo-rgba8')) ?? sound[0];
    await dropSheet(page, file);
    await page.select('#transparent', '5');
    const shown = await pageResults(page, file.name);
    const listing = `${base(file.name)}.h`;
    const expected = runProgram('kivex', ['--transparent', '5', file.name, listing, palette], {
      [file.name]: file.path,
    }, [listing]);
    assert.deepEqual(fromBase64(shown.listing), expected.files[listing]);
    assert.notDeepEqual(expected.files[listing], programsOn(file, 'Plain').listing, 'the sheet has transparent pixels');
    await page.close();
  });

  test('offers and shows the preview kivexview writes for the scale, grid, comparison and entry chosen', async () => {
    const { page } = await openPage();
    const file = sound.find((candidate) => candidate.name.startsWith('photo-rgba8')) ?? sound[0];
    await dropSheet(page, file);
    const choices = [
      { set: async () => page.select('#scale', '2'), look: ['--scale', '2', '--grid'] },
      { set: async () => page.click('#grid'), look: ['--scale', '2'] },
      { set: async () => page.select('#transparent', '5'), look: ['--transparent', '5', '--scale', '2'] },
      { set: async () => page.select('#scale', '1'), look: ['--transparent', '5'] },
      { set: async () => page.click('#compare'), look: ['--transparent', '5', '--compare'] },
      { set: async () => page.click('#grid'), look: ['--transparent', '5', '--grid', '--compare'] },
    ];
    for (const choice of choices) {
      await choice.set();
      const shown = await pageResults(page, file.name);
      const expected = runPrograms(file, 'Plain', palette, choice.look);
      const what = `kivexview ${choice.look.join(' ')}`;
      assert.deepEqual(fromBase64(shown.preview), expected.preview, `${what}: the preview`);
      assert.equal(shown.report, expected.report.replace(/\r\n/g, '\n'), `${what}: the report`);
      if (choice.look.includes('--compare')) {
        // The canvas shows that very picture, the sheet beside the preview.
        const png = expected.preview;
        const size = { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
        await page.waitForFunction(
          (want) => {
            const canvas = document.getElementById('preview');
            return canvas.dataset.compare === '1' && canvas.width === want.width && canvas.height === want.height;
          },
          { timeout: 10000 },
          size,
        );
      }
    }
    // Pointing at the second cell of the preview's top row, right of the sheet, names it.
    const box = await page.$eval('#preview', (canvas) => {
      canvas.scrollIntoView();
      const rect = canvas.getBoundingClientRect();
      return { x: rect.left, y: rect.top, ratio: rect.width / canvas.width, half: canvas.width / 2 };
    });
    await page.mouse.move(box.x + (box.half + 9 + 4) * box.ratio, box.y + 4 * box.ratio);
    assert.match(await page.$eval('#cell-info', (info) => info.textContent), /^cell 1: \._sprite_1 \(column 1, row 0\)/);
    await page.close();
  });

  test('lists with the label and sprite size chosen as kivex --label and --cells do', async () => {
    const { page } = await openPage();
    const file = sound.find((candidate) => candidate.name.startsWith('photo-rgb8')) ?? sound[0];
    await dropSheet(page, file);
    const listing = `${base(file.name)}.h`;
    const kivexWith = (args) =>
      runProgram('kivex', [...args, file.name, listing, palette], { [file.name]: file.path }, [listing]);
    await page.type('#label', 'hero');
    await page.select('#cells-width', '16');
    await page.select('#cells-height', '24');
    let shown = await pageResults(page, file.name);
    let expected = kivexWith(['--label', 'hero', '--cells', '16x24']);
    assert.equal(shown.status, `${file.name}: ${expected.stdout.toString().replace(/\r\n/g, ' ').trim()}`);
    assert.deepEqual(fromBase64(shown.listing), expected.files[listing], 'the listing');
    assert.notDeepEqual(expected.files[listing], programsOn(file, 'Plain').listing, 'the options made a difference');
    // The preview and its report are kivexview's for the same blocks.
    const reviewed = runPrograms(file, 'Plain', palette, ['--cells', '16x24', ...pageLook]);
    assert.deepEqual(fromBase64(shown.preview), reviewed.preview, 'the preview');
    assert.equal(shown.report, reviewed.report.replace(/\r\n/g, '\n'), 'the report');
    // Pointing at the second cell of the first row names it as the listing does.
    const previewBox = () =>
      page.$eval('#preview', (canvas) => {
        canvas.scrollIntoView();
        const rect = canvas.getBoundingClientRect();
        return { x: rect.left, y: rect.top, scale: (rect.width / canvas.width) * Number(canvas.dataset.scale) };
      });
    let box = await previewBox();
    await page.mouse.move(box.x + 12 * box.scale, box.y + 4 * box.scale);
    assert.match(await page.$eval('#cell-info', (info) => info.textContent), /^cell 1: \._hero_1 /);
    await page.mouse.move(box.x + 4 * box.scale, box.y + 12 * box.scale);
    assert.match(await page.$eval('#cell-info', (info) => info.textContent), /^cell 2: \._hero_2 /);

    // A label kivex refuses: its message on the status line, and no listing.
    await page.click('#label', { clickCount: 3 });
    await page.type('#label', 'hero-x');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('kivex: --label'));
    expected = kivexWith(['--label', 'hero-x', '--cells', '16x24']);
    assert.equal(expected.status, 2);
    assert.equal(`${await page.$eval('#status', (status) => status.textContent)}\n`, expected.stderr.toString());
    assert.equal(await page.$('#listing'), null);
    // Pointing at a cell then names no label: there is no listing to find it
    // in. The longer status line may have moved the preview.
    box = await previewBox();
    await page.mouse.move(box.x + 12 * box.scale, box.y + 4 * box.scale);
    assert.match(await page.$eval('#cell-info', (info) => info.textContent), /^cell 1 \(column 1, row 0\)$/);
    // Back to the programs' defaults: the plain listing again.
    await page.click('#label', { clickCount: 3 });
    await page.keyboard.press('Backspace');
    await page.select('#cells-width', '8');
    await page.select('#cells-height', '8');
    shown = await pageResults(page, file.name);
    assert.deepEqual(fromBase64(shown.listing), programsOn(file, 'Plain').listing, 'the plain listing');
    await page.close();
  });

  test('works opened from disk', async () => {
    const { page, problems } = await openPage(pathToFileURL(join(pageDir, 'index.html')).href);
    const file = sound[0];
    assertSameAsPrograms(await dropSheet(page, file), programsOn(file, 'Plain', palette, pageLook), file);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('is at most 1 MiB with its script and module', () => {
    const total = readdirSync(pageDir).reduce((sum, name) => sum + statSync(join(pageDir, name)).size, 0);
    assert.ok(total <= 1 << 20, `the page's files take ${total} bytes`);
  });
});

describe('the module', () => {
  // Both expansions over every file, through the calls scripts import.
  for (const variant of ['Plain', 'Adjusted']) {
    test(`gives what the ${variant} programs give for every sheet of the made suite`, async () => {
      const { page } = await openPage();
      const programs = prefetchPrograms(suite, variant);
      const results = await page.evaluate(
        async (names, pal, chosenVariant) => {
          const kivex = await import('./kivex.mjs');
          const out = [];
          for (const name of names) {
            const options = { name, variant: chosenVariant };
            out.push(await convertAndReview(kivex, await suiteSheet(name), pal, options, options));
          }
          return out;
        },
        suite.map((file) => file.name),
        palette,
        variant,
      );
      await programs;
      suite.forEach((file, i) => {
        const shown = results[i];
        const expected = programsOn(file, variant);
        assert.equal(shown.status, expected.convertStatus, `${file.name}: kivex's status`);
        assert.equal(shown.message, expected.convertMessage, `${file.name}: kivex's message`);
        assert.deepEqual(fromBase64(shown.listing), expected.listing, `${file.name}: the listing`);
        if (expected.convertStatus === 0) {
          assert.equal(`Converting ${shown.sprites} sprites.\r\nDONE!\r\n`, expected.convertOut, file.name);
        }
        assert.equal(shown.reviewStatus, expected.reviewStatus, `${file.name}: kivexview's status`);
        assert.equal(shown.reviewMessage, expected.reviewMessage, `${file.name}: kivexview's message`);
        assert.equal(shown.report, expected.report, `${file.name}: the report`);
        assert.deepEqual(fromBase64(shown.preview), expected.preview, `${file.name}: the preview`);
      });
      await page.close();
    });
  }

  test('gives what kivex and kivexview --transparent give for every sheet of the made suite', async () => {
    const { page } = await openPage();
    const entry = 3;
    const runs = Promise.all(
      suite.map((file) => {
        const sheets = { [file.name]: file.path };
        const listing = `${base(file.name)}.h`;
        const preview = `${base(file.name)}-preview.png`;
        return Promise.all([
          runProgramAsync('kivex', ['--transparent', String(entry), file.name, listing, palette], sheets, [listing]),
          runProgramAsync('kivexview', ['--transparent', String(entry), file.name, preview, palette], sheets, [
            preview,
          ]),
        ]);
      }),
    );
    const results = await page.evaluate(
      async (names, pal, transparent) => {
        const kivex = await import('./kivex.mjs');
        const out = [];
        for (const name of names) {
          const options = { name, transparent };
          out.push(await convertAndReview(kivex, await suiteSheet(name), pal, options, options));
        }
        return out;
      },
      suite.map((file) => file.name),
      palette,
      entry,
    );
    const programs = await runs;
    let withAlpha = 0;
    suite.forEach((file, i) => {
      const listing = `${base(file.name)}.h`;
      const [expected, reviewed] = programs[i];
      assert.equal(results[i].status, expected.status, file.name);
      assert.equal(results[i].message, expected.stderr.toString(), file.name);
      assert.deepEqual(fromBase64(results[i].listing), expected.files[listing], `${file.name}: the listing`);
      const preview = `${base(file.name)}-preview.png`;
      assert.equal(results[i].reviewStatus, reviewed.status, `${file.name}: kivexview's status`);
      assert.equal(results[i].reviewMessage, reviewed.stderr.toString(), `${file.name}: kivexview's message`);
      assert.equal(results[i].report, reviewed.stdout.toString().replace(/DONE!\r\n$/, ''), `${file.name}: the report`);
      assert.deepEqual(fromBase64(results[i].preview), reviewed.files[preview], `${file.name}: the preview`);
      const plain = programsOn(file, 'Plain').listing;
      if (plain && !plain.equals(expected.files[listing])) ++withAlpha;
    });
    // Some sheets have pixels below half alpha, so the entry made a difference.
    assert.ok(withAlpha > 0, 'no sheet of the suite changed with a transparent entry');
    await page.close();
  });

  test('gives the previews kivexview --scale, --grid and --compare write', async () => {
    const { page } = await openPage();
    // Sheets of different kinds: an interlaced 16-bit photograph, a 16-bit
    // sheet with alpha, a palette sheet with tRNS, a grey one not a whole
    // number of cells, and one with no whole cell at all.
    const pick = (pattern) => sound.find((candidate) => pattern.test(candidate.name));
    const sheets = [/^photo-rgb16-.*-i/, /^rgba16-n-f0/, /^pal4-n-trns/, /^grey8-n-fx/, /^size-pal2-3x3-n/]
      .map(pick)
      .filter((file) => file !== undefined);
    assert.ok(sheets.length >= 4, 'the made suite has the sheets this test picks');
    const looks = [
      { scale: 3, grid: true },
      { scale: 16 },
      { grid: true },
      { compare: true },
      { compare: true, grid: true, scale: 2, transparent: 5 },
      { scale: 5, transparent: 0, variant: 'Adjusted' },
    ];
    const argsOf = (look) => [
      ...(look.transparent === undefined ? [] : ['--transparent', String(look.transparent)]),
      ...(look.scale === undefined ? [] : ['--scale', String(look.scale)]),
      ...(look.grid ? ['--grid'] : []),
      ...(look.compare ? ['--compare'] : []),
    ];
    const results = await page.evaluate(
      async (names, pal, chosenLooks) => {
        const kivex = await import('./kivex.mjs');
        const out = [];
        for (const name of names) {
          const bytes = await suiteSheet(name);
          for (const look of chosenLooks) {
            const reviewed = await kivex.review(bytes, pal, { name, ...look });
            out.push({
              status: reviewed.status,
              message: reviewed.message,
              report: reviewed.report,
              preview: reviewed.preview && toBase64(reviewed.preview),
              indices: reviewed.indices.length,
              width: reviewed.width,
              height: reviewed.height,
            });
          }
        }
        return out;
      },
      sheets.map((file) => file.name),
      palette,
      looks,
    );
    let compared = 0;
    sheets.forEach((file, i) => {
      looks.forEach((look, j) => {
        const shown = results[i * looks.length + j];
        const expected = runPrograms(file, look.variant ?? 'Plain', palette, argsOf(look));
        const what = `${file.name} with ${argsOf(look).join(' ')}`;
        assert.equal(shown.status, expected.reviewStatus, `${what}: the status`);
        assert.equal(shown.message, expected.reviewMessage, `${what}: the message`);
        assert.equal(shown.report, expected.report, `${what}: the report`);
        assert.deepEqual(fromBase64(shown.preview), expected.preview, `${what}: the preview`);
        // The page's own drawing stays at 1:1 whatever the look.
        assert.equal(shown.indices, shown.width * shown.height, `${what}: the indices`);
        if (expected.preview) ++compared;
      });
    });
    assert.ok(compared >= 3 * looks.length, `only ${compared} previews were written`);
    await page.close();
  });

  test('gives what kivex --label and --cells and kivexview --cells give, mistakes included', async () => {
    const { page } = await openPage();
    const pick = (pattern) => sound.find((candidate) => pattern.test(candidate.name));
    const sheets = [/^photo-rgb8-/, /^art-pal8/, /^rgba16-n-f0/, /^size-pal2-3x3-n/]
      .map(pick)
      .filter((file) => file !== undefined);
    assert.ok(sheets.length >= 3, 'the made suite has the sheets this test picks');
    const choices = [
      { label: 'hero' },
      { cells: '16x16' },
      { cells: '32x8', label: '_Tile9' },
      { cells: '8x8', label: 'sprite' },
      { cells: '256x256', transparent: 2 },
      { cells: '12x8' },
      { label: '9lives' },
      { label: '', cells: '16x16' },
      { cells: '16x16', variant: 'Adjusted' },
    ];
    const argsOf = (choice) => [
      ...(choice.label === undefined ? [] : ['--label', choice.label]),
      ...(choice.cells === undefined ? [] : ['--cells', choice.cells]),
      ...(choice.transparent === undefined ? [] : ['--transparent', String(choice.transparent)]),
    ];
    const results = await page.evaluate(
      async (names, pal, chosen) => {
        const kivex = await import('./kivex.mjs');
        const out = [];
        for (const name of names) {
          const bytes = await suiteSheet(name);
          for (const choice of chosen) {
            const { label, ...reviewChoice } = choice;
            out.push(await convertAndReview(kivex, bytes, pal, { name, ...choice }, { name, ...reviewChoice }));
          }
        }
        return out;
      },
      sheets.map((file) => file.name),
      palette,
      choices,
    );
    const seen = new Set();
    sheets.forEach((file, i) => {
      choices.forEach((choice, j) => {
        const shown = results[i * choices.length + j];
        const what = `${file.name} with ${argsOf(choice).join(' ')}`;
        const listing = `${base(file.name)}.h`;
        const expected = runProgram(
          programOf('kivex', choice.variant),
          [...argsOf(choice), file.name, listing, palette],
          { [file.name]: file.path },
          [listing],
        );
        assert.equal(shown.status, expected.status, `${what}: kivex's status`);
        assert.equal(shown.message, expected.stderr.toString(), `${what}: kivex's message`);
        assert.deepEqual(fromBase64(shown.listing), expected.status === 0 ? expected.files[listing] : null, what);
        if (expected.status === 0) {
          assert.equal(`Converting ${shown.sprites} sprites.\r\nDONE!\r\n`, expected.stdout.toString(), what);
        }
        const reviewArgs = argsOf({ ...choice, label: undefined });
        const reviewed = runPrograms(file, choice.variant ?? 'Plain', palette, reviewArgs);
        assert.equal(shown.reviewStatus, reviewed.reviewStatus, `${what}: kivexview's status`);
        assert.equal(shown.reviewMessage, reviewed.reviewMessage, `${what}: kivexview's message`);
        // After a usage mistake the program prints its usage, which is no report.
        assert.equal(shown.report, reviewed.reviewStatus === 2 ? '' : reviewed.report, `${what}: the report`);
        assert.deepEqual(fromBase64(shown.preview), reviewed.preview, `${what}: the preview`);
        seen.add(`${expected.status}:${expected.stderr.length > 0}`);
      });
    });
    // Listings, warnings and usage mistakes were all among them.
    for (const outcome of ['0:false', '0:true', '2:true']) assert.ok(seen.has(outcome), `no run ended ${outcome}`);
    await page.close();
  });

  test('chooses as kivexpal does, with and without kept entries, and fails as it does', async () => {
    const { page } = await openPage();
    const groups = [
      { sheets: sound.slice(0, 1), keep: {}, variant: 'Plain' },
      { sheets: sound.slice(1, 4), keep: { 0: '00', 15: 'FF' }, variant: 'Adjusted' },
      { sheets: [sound[0], damaged[0]], keep: {}, variant: 'Plain' },
    ];
    for (const group of groups) {
      const shown = await page.evaluate(
        async (names, keep, variant) => {
          const kivex = await import('./kivex.mjs');
          const sheets = [];
          for (const name of names) {
            sheets.push({ name, bytes: await suiteSheet(name) });
          }
          return kivex.choose(sheets, { keep, variant });
        },
        group.sheets.map((file) => file.name),
        group.keep,
        group.variant,
      );
      const keepArgs = Object.entries(group.keep).flatMap(([entry, code]) => ['--keep', `${entry}=${code}`]);
      const links = Object.fromEntries(group.sheets.map((file) => [file.name, file.path]));
      const expected = runProgram(programOf('kivexpal', group.variant), [...keepArgs, ...Object.keys(links)], links);
      assert.equal(shown.status, expected.status);
      assert.equal(shown.message, expected.stderr.toString());
      assert.equal(shown.palette === null ? '' : `${shown.palette}\n`, expected.stdout.toString());
    }
    await page.close();
  });

  test('writes the palette files dormel writes', async () => {
    const { page } = await openPage();
    for (const variant of ['Plain', 'Adjusted']) {
      for (const format of ['gpl', 'pal', 'hex', 'act']) {
        const name = `palette.${format}`;
        const shown = await page.evaluate(
          async (pal, chosenVariant, fileName) => {
            const kivex = await import('./kivex.mjs');
            const made = await kivex.paletteFile(pal, { name: fileName, variant: chosenVariant });
            return { status: made.status, file: made.file && toBase64(made.file) };
          },
          palette,
          variant,
          name,
        );
        const expected = runProgram(programOf('dormel', variant), [name, palette], {}, [name]);
        assert.equal(shown.status, expected.status, name);
        assert.deepEqual(fromBase64(shown.file), expected.files[name], `${variant} ${name}`);
      }
    }
    // And the page's own link, once its round for the typed palette is done.
    const expected = runProgram('dormel', ['palette.gpl', palette], {}, ['palette.gpl']).files['palette.gpl'];
    await page.waitForFunction(
      async (want) => {
        const link = document.getElementById('palette-gpl');
        if (link.hidden) return false;
        return toBase64(new Uint8Array(await (await fetch(link.href)).arrayBuffer())) === want;
      },
      { timeout: 10000 },
      expected.toString('base64'),
    );
    await page.close();
  });

  test('draws the swatch strip dormel draws', async () => {
    const { page } = await openPage();
    for (const variant of ['Plain', 'Adjusted']) {
      const shown = await page.evaluate(
        async (pal, chosenVariant) => {
          const kivex = await import('./kivex.mjs');
          const drawn = await kivex.swatch(pal, { variant: chosenVariant });
          return { status: drawn.status, swatch: drawn.swatch && toBase64(drawn.swatch) };
        },
        palette,
        variant,
      );
      const expected = runProgram(programOf('dormel', variant), ['palette.png', palette], {}, ['palette.png']);
      assert.equal(shown.status, expected.status);
      assert.deepEqual(fromBase64(shown.swatch), expected.files['palette.png']);
    }
    await page.close();
  });
});
