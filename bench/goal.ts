// The goals a screen benchmark checks, each printed as one line that bench/run.sh gathers into
// its closing table (the same line as bench/goal.hpp prints):
//   KV-GOAL <tab> benchmark <tab> what <tab> figure <tab> ratio <tab> goal <tab> met|missed
// Ratios are the goals; absolute times are figures beside them. A missed goal fails nothing:
// only a benchmark that could not run fails its run.
//
// A benchmark may still assert its goal after printing it (expect(ratio).toBeLessThanOrEqual(
// limit)). This file's default export is the reporter bench/run.sh runs the screens' benchmarks
// with: a test whose only failures are such comparisons, against the limit of a goal it printed
// as missed, counts as run, and the run passes unless something else failed.
import path from "node:path";
import { test } from "../apps/desktop/web/e2e/support/runner";

// What the reporter reads of Playwright's reporter objects (its reporter types do not resolve
// from this folder).
interface TestCase {
  id: string;
  title: string;
}
interface TestError {
  message?: string;
}
interface TestResult {
  status: "passed" | "failed" | "timedOut" | "skipped" | "interrupted";
  error?: TestError;
  errors: TestError[];
}
interface FullResult {
  status: "passed" | "failed" | "timedout" | "interrupted";
}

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

const ANSI = new RegExp(String.raw`\u001b\[[0-9;]*m`, "g");
const COMPARISON = /expect\(received\)\.(toBeLessThanOrEqual|toBeLessThan|toBeGreaterThanOrEqual|toBeGreaterThan)\(expected\)/;
const EXPECTED = /^\s*Expected:\s*([<>]=?)\s*(\S+)\s*$/m;
const MATCHER_OP: Record<string, string> = {
  toBeLessThanOrEqual: "<=",
  toBeLessThan: "<",
  toBeGreaterThanOrEqual: ">=",
  toBeGreaterThan: ">",
};

/** The goals ("<=1.5") of the KV-GOAL lines marked missed in a test's output. */
export function missedGoals(output: string): Set<string> {
  const goals = new Set<string>();
  for (const line of output.split("\n")) {
    const cells = line.slice(line.indexOf("KV-GOAL")).trimEnd().split("\t");
    if (line.includes("KV-GOAL\t") && cells.length === 7 && cells[6] === "missed") goals.add(cells[5].replace(/\s+/g, ""));
  }
  return goals;
}

/**
 * Whether an error is a goal the test printed as missed, asserted once more: a numeric
 * comparison whose bound is that goal's (`Expected: <= 1.5` beside a missed `<=1.5`).
 */
export function isMissedGoal(message: string, missed: Set<string>): boolean {
  const text = message.replace(ANSI, "");
  const matcher = COMPARISON.exec(text);
  const expected = EXPECTED.exec(text);
  if (!matcher || !expected || MATCHER_OP[matcher[1]] !== expected[1]) return false;
  return missed.has(`${expected[1]}${Number(expected[2])}`);
}

export default class GoalReporter {
  private readonly output = new Map<string, string>();
  private readonly goalOnly: string[] = [];
  private otherFailure = false;

  onStdOut(chunk: string | Buffer, test?: TestCase) {
    if (test) this.output.set(test.id, (this.output.get(test.id) ?? "") + chunk.toString());
  }

  onTestEnd(test: TestCase, result: TestResult) {
    if (result.status === "passed" || result.status === "skipped") return;
    const missed = missedGoals(this.output.get(test.id) ?? "");
    const errors: TestError[] = result.errors.length ? result.errors : [result.error ?? {}];
    if (result.status === "failed" && errors.every((e) => isMissedGoal(e.message ?? "", missed))) this.goalOnly.push(test.title);
    else this.otherFailure = true;
  }

  onError() {
    this.otherFailure = true;
  }

  onEnd(result: FullResult): { status: FullResult["status"] } | undefined {
    if (result.status !== "failed" || this.otherFailure || this.goalOnly.length === 0) return undefined;
    for (const title of this.goalOnly) console.log(`${title}: missed its goal (the failure above asserts it); it ran`);
    return { status: "passed" };
  }

  printsToStdio() {
    return false;
  }
}
