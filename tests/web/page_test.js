// The web page in headless Chromium, against the native tools: what the page
// makes, renders, hears and lists must be what tapejoin, tapewav, tapescan and
// tapelist make of the same files. Run by CTest in the web build:
//   node page_test.js WEB_DIR NATIVE_BUILD EXAMPLES_DIR SCRATCH_DIR CHROMIUM
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { spawnSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');

const [webDir, nativeBuild, examplesDir, scratch, chromium] = process.argv.slice(2);
const pageUrl = `file://${path.resolve(webDir, 'index.html')}`;
const tool = (name) => path.join(nativeBuild, name);

for (const name of ['tapejoin', 'tapebasic', 'tapelist', 'tapewav', 'tapescan']) {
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
    if (!fs.existsSync(path.join(folder, program.bin))) {
      fs.copyFileSync(path.join(folder, 'hello.bin'), path.join(folder, program.bin));
    }
    // A name that begins with '-' is typed as ./NAME, or tapejoin takes it for an option.
    const args = [image, program.bin.startsWith('-') ? `./${program.bin}` : program.bin];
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

// Serves the page's folder as any static file server would; its address.
async function serveWebDir() {
  const server = http.createServer((request, response) => {
    const name = path.join(webDir, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    const file = name.endsWith(path.sep) ? path.join(name, 'index.html') : name;
    fs.readFile(file, (error, bytes) => {
      response.writeHead(error ? 404 : 200);
      response.end(error ? '' : bytes);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

async function openPage(browser, url = pageUrl) {
  const page = await browser.newPage();
  await page.setViewport({ width: 820, height: 1000 });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  // The page works offline: it asks for nothing beyond its own folder.
  page.on('request', (request) => {
    if (!/^(file:|data:|blob:)/.test(request.url()) && !request.url().startsWith(url.replace(/[^/]*$/, ''))) {
      problems.push(`asked the network for ${request.url()}`);
    }
  });
  await page.goto(url);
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
  let chosenListing = null;
  if (existing) {
    await (await page.$('#cas-file')).uploadFile(path.join(folder, existing));
    await page.waitForFunction(() => document.getElementById('listing').textContent !== '');
    chosenListing = await text(page, 'listing');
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
  const made = await linkBytes(page, 'download-cas');
  made.chosenListing = chosenListing;
  return made;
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
  { label: 'a BIN file whose name begins with a dash', programs: [{ bin: '-dash.bin', name: 'DASH' }] },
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
    // The image chosen to append to is listed at once, as tapelist lists it.
    const listedFirst = existing ? native('tapelist', [`page-${existing}`], folder).out : null;
    const expected = nativeTape(folder, image, programs);
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]');
    const made = await makeInPage(page, folder, programs, existing && `page-${existing}`);
    assert.equal(made.chosenListing, listedFirst);
    assert.deepEqual(Buffer.from(made), expected);
    const listing = native('tapelist', [image], folder);
    assert.ok((await text(page, 'listing')).endsWith(listing.out), await text(page, 'listing'));
  });
}

test('a BIN file cut short: tapejoin\'s messages in the page, no tape offered', async () => {
  // A header that promises 16 bytes at $0E00, and two of them.
  const folder = caseFolder('short-bin', { 'short.bin': Buffer.from([0x00, 0x00, 0x10, 0x0e, 0x00, 0x61, 0x62]) });
  const expected = native('tapejoin', ['short.cas', 'short.bin', 'SHORT'], folder);
  assert.equal(expected.status, 1);
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await (await page.$('#bin-files')).uploadFile(path.join(folder, 'short.bin'));
  await page.$eval('#tape-name-0', (input) => {
    input.value = 'SHORT';
  });
  await page.click('#make-tape');
  await page.waitForFunction(() => document.getElementById('messages').textContent !== '');
  assert.equal(await text(page, 'messages'), expected.out);
  assert.equal(await page.$eval('#download-cas', (link) => link.hidden), true);
});

test('keyboard alone: Tab reaches Make the tape and Enter makes it', async () => {
  const folder = caseFolder('keyboard');
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await (await page.$('#bin-files')).uploadFile(path.join(folder, 'hello.bin'));
  await page.focus('#bin-files');
  let presses = 0;
  while ((await page.evaluate(() => document.activeElement.id)) !== 'make-tape' && presses < 20) {
    await page.keyboard.press('Tab');
    ++presses;
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), 'make-tape');
  await page.keyboard.press('Enter');
  const expected = nativeTape(folder, 'hello.cas', [{ bin: 'hello.bin', name: 'hello' }]);
  assert.deepEqual(await linkBytes(page, 'download-cas'), expected);
});

test('fits a phone\'s screen: nothing scrolls sideways at 360 pixels', async () => {
  const folder = caseFolder('phone');
  await page.setViewport({ width: 360, height: 740 });
  try {
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]');
    await makeInPage(page, folder, [{ bin: 'hello.bin', name: 'HELLO' }]);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360),
      `${await page.evaluate(() => document.documentElement.scrollWidth)} pixels wide`);
  } finally {
    await page.setViewport({ width: 820, height: 1000 });
  }
});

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

test('drop an image with a BASIC program and a BIN file: each offered as tapelist extracts it', async () => {
  const folder = caseFolder('drop-basic', { 'greet.bas': '10 PRINT "HELLO"\n20 GOTO 10\n' });
  const made = native('tapebasic', ['greet.bas', 'mixed.cas', 'GREET'], folder);
  assert.equal(made.status, 0, made.err);
  nativeTape(folder, 'mixed.cas', [{ bin: 'hello.bin', name: 'HELLO' }]);
  const extraction = native('tapelist', ['--extract', 'files', '--force', 'mixed.cas'], folder);
  const names = [...extraction.out.matchAll(/to files\/(\S+)$/gm)].map((match) => match[1]);
  assert.deepEqual(names, ['GREET.bas', 'HELLO.bin']);
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await dropOnPage(page, folder, 'mixed.cas');
  const offered = await page.$$eval('#saved-files a', (links) => links.map((link) => link.download));
  assert.deepEqual(offered, names);
  for (const [i, name] of names.entries()) {
    const bytes = await page.$$eval('#saved-files a', async (links, at) => {
      const buffer = await (await fetch(links[at].href)).arrayBuffer();
      return Array.from(new Uint8Array(buffer));
    }, i);
    assert.deepEqual(Buffer.from(bytes), fs.readFileSync(path.join(folder, 'files', name)), name);
  }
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

test('the page reported no error and asked the network for nothing', () => {
  assert.deepEqual(page.problems, []);
});

test('work leaves one folder behind in the page\'s memory, not one for each step', async () => {
  const folder = caseFolder('memory');
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await makeInPage(page, folder, [{ bin: 'hello.bin', name: 'HELLO' }]);
  await page.select('#wav-rate', '22050');
  await page.select('#wav-rate', '48000');
  const folders = await page.evaluate(() => page.tools.FS.readdir('/').filter((name) => name.startsWith('work')));
  assert.equal(folders.length, 1, folders.join(' '));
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
// Served over HTTP, as a published page is, the capture runs in an AudioWorklet;
// opened as a file, where Chromium refuses the worklet, in the older ScriptProcessor.
const CAPTURES = [
  { label: 'served over HTTP', served: true, capture: 'AudioWorklet' },
  { label: 'opened as a file', served: false, capture: 'ScriptProcessor' },
];

for (const { label, served: overHttp, capture } of CAPTURES) {
  test(`record a tape live, ${label}: the blocks of a two-program image as they are heard`, async (t) => {
    const folder = caseFolder(`record-${capture}`);
    nativeTape(folder, 'two.cas', [{ bin: 'hello.bin', name: 'HELLO' }, { bin: 'hello.bin', name: 'RAW', noHeader: true }]);
    assert.equal(native('tapewav', ['--rate', '48000', '--bits', '16', 'two.cas', 'two.wav'], folder).status, 0);
    const expected = native('tapescan', ['--blocks', 'two.wav', 'heard.cas'], folder);
    const seconds = (fs.statSync(path.join(folder, 'two.wav')).size - 44) / 2 / 48000;
    const live = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${path.join(folder, 'two.wav')}%noloop`]);
    const served = overHttp ? await serveWebDir() : null;
    try {
      const recorder = await openPage(live, served ? served.url : pageUrl);
      await recorder.click('#record');
      await recorder.waitForSelector('#record[disabled]');
      // The rows come as the blocks are heard; the recording plays for `seconds`, the wait allows for a busy machine.
      const expectedRows = expected.out.split('\n\n')[0].split('\n');
      await recorder.waitForFunction((count) => document.getElementById('blocks').textContent.trim().split('\n').length >= count,
        { timeout: (seconds * 3 + 10) * 1000 }, expectedRows.length);
      const rows = (await text(recorder, 'blocks')).trim().split('\n');
      // The last leader byte and the closing silence, then stop.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await recorder.click('#stop');
      // The columns that do not depend on the recording's timing: type, length, checksum, offset.
      const steady = (line) => line.trim().split(/\s+/).slice(1, 4).concat(line.trim().split(/\s+/).slice(-1));
      assert.deepEqual(rows.map(steady), expectedRows.map(steady));
      assert.deepEqual(await linkBytes(recorder, 'download-cas'), fs.readFileSync(path.join(folder, 'two.cas')));
      const listing = native('tapelist', ['two.cas'], folder).out;
      assert.ok((await text(recorder, 'listing')).endsWith(listing), await text(recorder, 'listing'));
      // Decoding keeps up with time to spare: the page's own measure, seconds heard for each second spent.
      const speed = await recorder.evaluate(() => page.lastSpeed);
      t.diagnostic(`heard through ${await recorder.evaluate(() => page.capture)}, decoded at ${speed.toFixed(0)} times real time`);
      assert.ok(speed > 20, `decoding ran at ${speed} times real time`);
      assert.equal(await recorder.evaluate(() => page.capture), capture);
      assert.deepEqual(recorder.problems, []);
    } finally {
      await live.close();
      served?.server.close();
    }
  });
}

test('the screenshot for the README', async () => {
  const folder = caseFolder('screenshot');
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  await makeInPage(page, folder, [{ bin: 'hello.bin', name: 'HELLO' }]);
  await page.setViewport({ width: 720, height: 900 });
  await page.screenshot({ path: path.join(scratch, 'web-page.png'), fullPage: true });
  assert.deepEqual(page.problems, []);
});
