// W1 on cel-js: every third number of 0..n-1 as a string, the workload of BM_W1 in
// bench/eval_bench.cpp. The three-argument `map` filters and maps in one pass, as a `for`
// expression with an `if` clause does. Prints one JSON line: the median and every
// repetition's nanoseconds per input element, in CPU time of the whole process (its garbage
// collector's and compiler's threads included): on a shared, loaded machine that varies far
// less than the wall clock.
import {parse} from '@marcbachmann/cel-js'

const n = Number(process.argv[2] ?? 100000)
const reps = Number(process.argv[3] ?? 15)
const xs = Array.from({length: n}, (_, i) => BigInt(i))
const expr = parse('xs.map(i, i % 3 == 0, "item-" + string(i))')

const check = expr({xs})
if (check.length !== Math.floor((n + 2) / 3) || check[1] !== 'item-3') {
  throw new Error('W1 on cel-js did not give every third number')
}
for (let i = 0; i < 5; i++) expr({xs})  // warm-up: let the JIT settle

const perElement = []
for (let r = 0; r < reps; r++) {
  const start = process.cpuUsage()
  expr({xs})
  const used = process.cpuUsage(start)
  perElement.push(((used.user + used.system) * 1e3) / n)
}
const sorted = [...perElement].sort((a, b) => a - b)
console.log(JSON.stringify({median_ns: sorted[Math.floor(sorted.length / 2)], ns: perElement}))
