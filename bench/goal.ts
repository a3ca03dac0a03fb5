// The goals a screen benchmark checks, each printed as one line that bench/run.sh gathers into
// its closing table (the same line as bench/goal.hpp prints):
//   KV-GOAL <tab> benchmark <tab> what <tab> figure <tab> ratio <tab> goal <tab> met|missed
// Ratios are the goals; absolute times are figures beside them. A missed goal fails nothing:
// only a benchmark that could not run fails its test.
import path from "node:path";
import { test } from "../apps/desktop/web/e2e/support/runner";

/** The benchmark's name: its file's, without ".bench.ts". */
const benchName = () => path.basename(test.info().file).replace(/\.bench\.ts$/, "");

export function goalLine(what: string, figure: string, ratio: string, goal: string, met: boolean) {
  console.log(["KV-GOAL", benchName(), what, figure, ratio, goal, met ? "met" : "missed"].join("\t"));
}

/** Met when `ratio` is at most `limit`. */
export function ratioGoal(what: string, figure: string, ratio: number, limit: number): boolean {
  const met = ratio <= limit;
  goalLine(what, figure, ratio.toFixed(2), `<=${limit}`, met);
  return met;
}
