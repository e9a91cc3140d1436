// Generates the front end once per region for the browser suites that need a
// build of their own (the e2e readiness marker, a region other than the
// embedded site's), so those suites share two builds instead of making their
// own. The builds name E2E_API_PLACEHOLDER as their server; serveRegionSites
// swaps in the address of each suite's server as it serves them.
//
// Usage: node generate_sites.mjs --inputs <file listing source paths> --out <dir> --regions us,cn
// A region whose stamp still matches its inputs and profile is left as it is.
import {
  existsSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { inputsDigest, readInputs } from "../../../web/scripts/site-digest.mjs";
import {
  E2E_API_PLACEHOLDER,
  generateSiteInto,
  siteProfile,
} from "./browser_env.mjs";

function option(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || !process.argv[at + 1]) {
    console.error(`generate_sites: missing ${name} <path>`);
    process.exit(2);
  }
  return process.argv[at + 1];
}

const inputs = readInputs(option("--inputs"));
const out = option("--out");
const regions = option("--regions").split(",");

for (const region of regions) {
  const profile = siteProfile(E2E_API_PLACEHOLDER, region);
  const digest = inputsDigest(inputs, profile);
  const dir = join(out, region);
  const stamp = join(dir, "stamp");
  if (existsSync(stamp) && readFileSync(stamp, "utf8").trim() === digest) {
    console.log(`generate_sites: ${region} is up to date`);
    continue;
  }
  const started = Date.now();
  // A build is either whole or absent: it is made beside its place and moved in.
  const building = `${dir}.building`;
  rmSync(building, { recursive: true, force: true });
  generateSiteInto(profile, building);
  writeFileSync(join(building, "stamp"), `${digest}\n`);
  rmSync(dir, { recursive: true, force: true });
  renameSync(building, dir);
  console.log(
    `generate_sites: ${region} generated in ${Math.round((Date.now() - started) / 1000)} s`,
  );
}
