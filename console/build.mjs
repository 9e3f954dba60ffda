// Bundles the console into one script and one style sheet beside index.html
// in the output folder (first argument, default ../build/www). With --unit it
// compiles the pure logic modules for `node --test` instead.
import * as esbuild from "esbuild";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);

if (args.includes("--unit")) {
  const out = join(here, ".unit-build");
  rmSync(out, { recursive: true, force: true });
  await esbuild.build({
    entryPoints: ["money", "dates", "voucher"].map((m) => join(here, "src", `${m}.ts`)),
    bundle: true, outdir: out, format: "esm", platform: "node", outExtension: { ".js": ".mjs" }, logLevel: "warning",
  });
} else {
  const out = resolve(args[0] ?? join(here, "..", "build", "www"));
  mkdirSync(out, { recursive: true });
  // Only what this build writes is replaced: the folder may hold other
  // content (the API reference under apidocs/).
  for (const f of ["app.js", "app.css", "index.html"]) rmSync(join(out, f), { force: true });
  await esbuild.build({
    entryPoints: { app: join(here, "src", "main.tsx") },
    bundle: true, minify: true, format: "iife", target: ["es2020"],
    jsx: "automatic", jsxImportSource: "preact",
    outdir: out, logLevel: "warning", legalComments: "none",
  });
  copyFileSync(join(here, "src", "index.html"), join(out, "index.html"));
  copyFileSync(join(here, "src", "style.css"), join(out, "app.css"));
  console.log(`console built into ${out}`);
}
