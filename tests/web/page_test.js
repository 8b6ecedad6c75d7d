// The web page in headless Chromium, against the native tools: what the page
// makes, renders, hears and lists must be what tapejoin, tapewav, tapescan and
// tapelist make of the same files. Run by CTest in the web build:
//   node page_test.js WEB_DIR NATIVE_BUILD EXAMPLES_DIR SCRATCH_DIR CHROMIUM
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');

const [webDir, nativeBuild, examplesDir, scratch, chromium] = process.argv.slice(2);
const pageUrl = `file://${path.resolve(webDir, 'index.html')}`;
const tool = (name) => path.join(nativeBuild, name);

for (const name of ['tapejoin', 'tapelist', 'tapewav', 'tapescan']) {
  if (!fs.existsSync(tool(name))) {
    throw new Error(`${tool(name)} is missing: build the native tools first (cmake --workflow --preset default)`);
  }
}

fs.rmSync(scratch, { recursive: true, force: true });
fs.mkdirSync(scratch, { recursive: true });

// Runs a native tool in `folder`; its output and exit status.
function native(name, args, folder) {
  const run = spawnSync(tool(name), args, { cwd: folder, encoding: 'latin1' });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

// A folder holding hello.bin (and the files given) for one case.
function caseFolder(label, files = {}) {
  const folder = path.join(scratch, label);
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(path.join(examplesDir, 'hello.bin'), path.join(folder, 'hello.bin'));
  for (const [name, bytes] of Object.entries(files)) {
    fs.writeFileSync(path.join(folder, name), bytes);
  }
  return folder;
}

// What tapejoin writes for `programs` appended in order to `image` (made when missing).
function nativeTape(folder, image, programs) {
  for (const program of programs) {
    const args = [image, program.bin];
    if (program.noHeader) {
      args.push('-nh');
    }
    if (program.name) {
      args.push(program.name);
    }
    const run = native('tapejoin', args, folder);
    assert.equal(run.status, 0, run.out);
  }
  return fs.readFileSync(path.join(folder, image));
}

function launch(extraArgs = []) {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', ...extraArgs],
  });
}

async function openPage(browser) {
  const page = await browser.newPage();
  await page.setViewport({ width: 820, height: 1000 });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });
  page.problems = problems;
  return page;
}

// The bytes behind a download link of the page.
async function linkBytes(page, id) {
  await page.waitForSelector(`#${id}:not([hidden])`, { timeout: 20000 });
  const bytes = await page.$eval(`#${id}`, async (link) => {
    const buffer = await (await fetch(link.href)).arrayBuffer();
    return Array.from(new Uint8Array(buffer));
  });
  return Buffer.from(bytes);
}

async function text(page, id) {
  return page.$eval(`#${id}`, (element) => element.textContent);
}

// Makes a tape in the page from the files in `folder`, as `programs` and an optional image to append to.
async function makeInPage(page, folder, programs, existing) {
  if (existing) {
    await (await page.$('#cas-file')).uploadFile(path.join(folder, existing));
    await page.waitForFunction(() => document.getElementById('listing').textContent !== '');
  }
  // One chooser takes a file once; a program put on twice comes from copies of the same name.
  const chosen = programs.map((program, i) => {
    const copy = path.join(folder, `pick-${i}`, program.bin);
    fs.mkdirSync(path.dirname(copy), { recursive: true });
    fs.copyFileSync(path.join(folder, program.bin), copy);
    return copy;
  });
  await (await page.$('#bin-files')).uploadFile(...chosen);
  for (const [i, program] of programs.entries()) {
    await page.$eval(`#tape-name-${i}`, (input, name) => {
      input.value = name;
    }, program.name || '');
    if (program.noHeader) {
      await page.click(`#no-header-${i}`);
    }
  }
  await page.click('#make-tape');
  return linkBytes(page, 'download-cas');
}

// Drops `name` from `folder` on the page, as a file dragged from the desktop.
async function dropOnPage(page, folder, name) {
  const bytes = Array.from(fs.readFileSync(path.join(folder, name)));
  await page.$eval('#listing', (listing) => {
    listing.textContent = '';
  });
  await page.evaluate((fileName, content) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(content)], fileName));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name, bytes);
  await page.waitForFunction(() => document.getElementById('listing').textContent !== '' ||
    document.getElementById('messages').textContent !== '');
}

let browser;
let page;

test.before(async () => {
  browser = await launch();
  page = await openPage(browser);
});

test.after(async () => {
  await browser?.close();
});

// Each case is the same programs handed to tapejoin and to the page.
const TAPES = [
  { label: 'one program with a name', programs: [{ bin: 'hello.bin', name: 'HELLO' }] },
  { label: 'tapejoin\'s own name', programs: [{ bin: 'hello.bin' }] },
  { label: 'a long name in small letters', programs: [{ bin: 'hello.bin', name: 'greetings' }] },
  {
    label: 'two programs, the second headerless',
    programs: [{ bin: 'hello.bin', name: 'HELLO' }, { bin: 'hello.bin', name: 'RAW', noHeader: true }],
  },
  { label: 'appended to an image', existing: 'old.cas', programs: [{ bin: 'hello.bin', name: 'SECOND' }] },
];

for (const { label, programs, existing } of TAPES) {
  test(`make a tape: ${label}`, async () => {
    const folder = caseFolder(`make-${label.replace(/\W+/g, '-')}`);
    if (existing) {
      nativeTape(folder, existing, [{ bin: 'hello.bin', name: 'FIRST' }]);
      fs.copyFileSync(path.join(folder, existing), path.join(folder, `page-${existing}`));
    }
    const image = existing || 'native.cas';
    const expected = nativeTape(folder, image, programs);
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]');
    const made = await makeInPage(page, folder, programs, existing && `page-${existing}`);
    assert.deepEqual(made, expected);
    const listing = native('tapelist', [image], folder);
    assert.ok((await text(page, 'listing')).endsWith(listing.out), await text(page, 'listing'));
  });
}

// The WAV offered is tapewav's at the same rate and width, tapewav's defaults first.
const RENDERINGS = [
  { label: 'defaults', rate: null, bits: null },
  { label: '22050 Hz, 16 bits', rate: '22050', bits: '16' },
  { label: '48000 Hz, 8 bits', rate: '48000', bits: '8' },
];

for (const { label, rate, bits } of RENDERINGS) {
  test(`render a tape: ${label}`, async () => {
    const folder = caseFolder(`wav-${label.replace(/\W+/g, '-')}`);
    nativeTape(folder, 'hello.cas', [{ bin: 'hello.bin', name: 'HELLO' }]);
    const args = [];
    if (rate) {
      args.push('--rate', rate, '--bits', bits);
    }
    assert.equal(native('tapewav', [...args, 'hello.cas', 'hello.wav'], folder).status, 0);
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]');
    await makeInPage(page, folder, [{ bin: 'hello.bin', name: 'HELLO' }]);
    if (rate) {
      await page.select('#wav-rate', rate);
      await page.select('#wav-bits', bits);
    }
    assert.deepEqual(await linkBytes(page, 'download-wav'), fs.readFileSync(path.join(folder, 'hello.wav')));
  });
}

test('play a tape: the progress moves, the time left falls, stop ends it', async () => {
  const folder = caseFolder('play');
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await makeInPage(page, folder, [{ bin: 'hello.bin', name: 'HELLO' }]);
  await page.waitForSelector('#play:not([disabled])');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('progress').value > 2.5, { timeout: 10000 });
  const left = await text(page, 'time-left');
  // hello.bin's tape plays for 7.09 s (312,878 samples at 44,100 a second): 4.6 s or less are left.
  assert.match(left, /^0:0[1-5] left$/);
  await page.click('#stop');
  const stopped = await page.$eval('#progress', (bar) => bar.value);
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.equal(await page.$eval('#progress', (bar) => bar.value), stopped);
  assert.equal(await page.$eval('#stop', (button) => button.disabled), true);
});

// A sound image, one with a fault, and bytes that are no image: tapelist's listing and messages.
const DROPPED = [
  { label: 'a sound image', name: 'sound.cas', bytes: (folder) => nativeTape(folder, 'sound.cas', [{ bin: 'hello.bin', name: 'HELLO' }]) },
  {
    label: 'an image cut short',
    name: 'cut.cas',
    bytes: (folder) => nativeTape(folder, 'whole.cas', [{ bin: 'hello.bin', name: 'HELLO' }]).subarray(0, 700),
  },
  { label: 'bytes that are no image', name: 'noise.cas', bytes: () => Buffer.from('no tape here\n'.repeat(9)) },
];

for (const { label, name, bytes } of DROPPED) {
  test(`drop an image: ${label}`, async () => {
    const folder = caseFolder(`drop-${name}`);
    fs.writeFileSync(path.join(folder, name), bytes(folder));
    const expected = native('tapelist', ['--', name], folder);
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]');
    await dropOnPage(page, folder, name);
    assert.equal(await text(page, 'listing'), expected.out);
    assert.equal(await text(page, 'messages'), expected.err);
  });
}

test('drop a recording: tapescan\'s blocks and listing, its files to save', async () => {
  const folder = caseFolder('drop-wav');
  nativeTape(folder, 'two.cas', [{ bin: 'hello.bin', name: 'HELLO' }, { bin: 'hello.bin', name: 'AGAIN' }]);
  native('tapewav', ['two.cas', 'two.wav'], folder);
  const expected = native('tapescan', ['--blocks', 'two.wav', 'heard.cas'], folder);
  assert.equal(expected.status, 0, expected.err);
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await dropOnPage(page, folder, 'two.wav');
  assert.equal(await text(page, 'listing'), expected.out);
  assert.deepEqual(await linkBytes(page, 'download-cas'), fs.readFileSync(path.join(folder, 'heard.cas')));
  const saved = await page.$$eval('#saved-files a', (links) => links.map((link) => link.download));
  const extraction = native('tapelist', ['--extract', 'files', 'heard.cas'], folder).out;
  assert.deepEqual(saved, [...extraction.matchAll(/to files\/(\S+)$/gm)].map((match) => match[1]));
});

test('a recording that is no WAV file: tapescan\'s message in the page', async () => {
  const folder = caseFolder('bad-wav', { 'bad.wav': Buffer.from('RIFX and nothing more') });
  const expected = native('tapescan', ['--blocks', 'bad.wav', 'bad.cas'], folder);
  assert.equal(expected.status, 2);
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await dropOnPage(page, folder, 'bad.wav');
  assert.equal(await text(page, 'messages'), expected.err);
  assert.equal(await page.$eval('#download-cas', (link) => link.hidden), true);
});

test('the page and its WebAssembly are under 1 MB together', () => {
  const total = fs.readdirSync(webDir).reduce((sum, name) => sum + fs.statSync(path.join(webDir, name)).size, 0);
  assert.ok(total < 1000000, `${total} bytes`);
});

test('every control the tests and the README name is there, labelled', async () => {
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  const unlabelled = await page.evaluate(() => {
    const ids = ['bin-files', 'cas-file', 'make-tape', 'download-cas', 'download-wav', 'play', 'stop', 'record',
      'listing', 'progress'];
    return ids.filter((id) => {
      const element = document.getElementById(id);
      if (!element) {
        return true;
      }
      const label = element.labels?.[0]?.textContent || element.getAttribute('aria-label') || element.textContent;
      return !label || label.trim() === '';
    });
  });
  assert.deepEqual(unlabelled, []);
});

// A recording through the browser's audio capture: Chromium plays a tapewav
// rendering of a two-program image as if it came from the line-in.
test('record a tape live: the blocks of a two-program image as they are heard', async () => {
  const folder = caseFolder('record');
  nativeTape(folder, 'two.cas', [{ bin: 'hello.bin', name: 'HELLO' }, { bin: 'hello.bin', name: 'RAW', noHeader: true }]);
  assert.equal(native('tapewav', ['--rate', '48000', '--bits', '16', 'two.cas', 'two.wav'], folder).status, 0);
  const expected = native('tapescan', ['--blocks', 'two.wav', 'heard.cas'], folder);
  const seconds = (fs.statSync(path.join(folder, 'two.wav')).size - 44) / 2 / 48000;
  const live = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${path.join(folder, 'two.wav')}%noloop`]);
  try {
    const recorder = await openPage(live);
    await recorder.click('#record');
    await recorder.waitForSelector('#record[disabled]');
    await new Promise((resolve) => setTimeout(resolve, (seconds + 1.5) * 1000));
    const rows = (await text(recorder, 'blocks')).trim().split('\n');
    await recorder.click('#stop');
    // The columns that do not depend on the recording's timing: type, length, checksum, offset.
    const steady = (line) => line.trim().split(/\s+/).slice(1, 4).concat(line.trim().split(/\s+/).slice(-1));
    const expectedRows = expected.out.split('\n\n')[0].split('\n');
    assert.deepEqual(rows.map(steady), expectedRows.map(steady));
    assert.deepEqual(await linkBytes(recorder, 'download-cas'), fs.readFileSync(path.join(folder, 'two.cas')));
    const listing = native('tapelist', ['two.cas'], folder).out;
    assert.ok((await text(recorder, 'listing')).endsWith(listing), await text(recorder, 'listing'));
    // Decoding keeps up with time to spare: the page's own measure, seconds heard for each second spent.
    const speed = await recorder.evaluate(() => page.lastSpeed);
    assert.ok(speed > 20, `decoding ran at ${speed} times real time`);
    assert.deepEqual(recorder.problems, []);
  } finally {
    await live.close();
  }
});

test('the screenshot for the README', async () => {
  const folder = caseFolder('screenshot');
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await makeInPage(page, folder, [{ bin: 'hello.bin', name: 'HELLO' }]);
  await page.setViewport({ width: 720, height: 900 });
  await page.screenshot({ path: path.join(scratch, 'web-page.png'), fullPage: true });
  assert.deepEqual(page.problems, []);
});
