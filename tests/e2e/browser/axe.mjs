// The accessibility check of the browser tests: axe-core (pinned in
// web/package.json) run inside the page, reduced to the violations that block
// or seriously hinder people (impact "serious" or "critical").
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

import { WEB_DIR } from "./browser_env.mjs";

const requireFromWeb = createRequire(join(WEB_DIR, "package.json"));
const AXE_SOURCE = readFileSync(
  requireFromWeb.resolve("axe-core/axe.min.js"),
  "utf8",
);

const BLOCKING = new Set(["serious", "critical"]);

/** Serious and critical violations on the page, each as "rule: target (summary)". */
export async function blockingViolations(page) {
  await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: {
        type: "tag",
        values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"],
      },
      resultTypes: ["violations"],
    });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({
        target: n.target.join(" "),
        summary: n.failureSummary,
      })),
    }));
  });
  return violations
    .filter((v) => BLOCKING.has(v.impact))
    .flatMap((v) =>
      v.nodes.map((n) => `${v.id} [${v.impact}]: ${n.target} (${n.summary})`),
    );
}
