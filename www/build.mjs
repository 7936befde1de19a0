// Bundles the notes editor (index.html) and the tray page (tray.html) into one
// flat folder that the app serves under qlapp://local/.
//
//   node build.mjs [outdir]        (or QUILLET_WWW_OUT=outdir)
//   node build.mjs --watch [outdir]
//
// The output folder holds exactly: index.html, tray.html, app.js, app.css,
// tray.js, tray.css. Paths in the pages are relative, so the folder can be
// served from anywhere.
import { mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const watch = args.includes('--watch');
const positional = args.filter((a) => !a.startsWith('--'));
const outdir = path.resolve(positional[0] || process.env.QUILLET_WWW_OUT || path.join(here, 'dist'));
const dev = watch || process.env.QUILLET_WWW_DEV === '1';

const options = {
  absWorkingDir: here,
  entryPoints: {
    app: 'src/app/main.js',
    tray: 'src/tray/main.js',
  },
  bundle: true,
  format: 'iife',
  // WebKitGTK 2.4x and current Chromium; keeps modern syntax readable.
  target: ['es2021', 'chrome100', 'safari15'],
  minify: !dev,
  sourcemap: dev ? 'inline' : false,
  legalComments: 'none',
  outdir,
  loader: { '.css': 'css' },
  logLevel: 'warning',
  metafile: true,
};

async function copyPages() {
  for (const page of ['index.html', 'tray.html']) {
    const html = await readFile(path.join(here, 'src', page), 'utf8');
    await writeFile(path.join(outdir, page), html);
  }
}

async function loadEsbuild() {
  try {
    return await import('esbuild');
  } catch {
    throw new Error(`www: the build tools are not installed (${path.join(here, 'node_modules')} is missing or incomplete). Run scripts/setup, or "npm ci" in www/.`);
  }
}

async function main() {
  const esbuild = await loadEsbuild();
  await mkdir(outdir, { recursive: true });
  // Stale files from older layouts must not be served.
  for (const stale of ['app.js.map', 'tray.js.map']) await rm(path.join(outdir, stale), { force: true });
  if (watch) {
    const ctx = await esbuild.context({
      ...options,
      plugins: [{ name: 'pages', setup(b) { b.onEnd(() => copyPages().catch((e) => console.error(e))); } }],
    });
    await ctx.watch();
    console.log(`watching, writing to ${outdir}`);
    return;
  }
  const result = await esbuild.build(options);
  await copyPages();
  const sizes = Object.entries(result.metafile.outputs)
    .map(([file, info]) => `${path.basename(file)} ${(info.bytes / 1024).toFixed(0)} KiB`)
    .join(', ');
  console.log(`www: built ${outdir} (${sizes})`);
}

main().catch((err) => {
  console.error(err && err.message ? err.message : err);
  process.exit(1);
});
