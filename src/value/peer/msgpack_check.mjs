// Checks our MessagePack encodings with an independent codec, @msgpack/msgpack: 20 of ours decode
// to the values below, and 10 of its encodings read back in ours (msgpack_peer read).
//   node msgpack_check.mjs PATH/TO/msgpack_peer PATH/TO/node_modules
import {execFileSync} from 'node:child_process'
import {existsSync} from 'node:fs'
import {pathToFileURL} from 'node:url'
import {join} from 'node:path'

if (!existsSync(join(process.argv[3], '@msgpack/msgpack'))) {
  console.log(`no ${join(process.argv[3], '@msgpack/msgpack')}: run scripts/setup`)
  process.exit(1)
}

const {decode, encode, ExtensionCodec} = await import(
  pathToFileURL(join(process.argv[3], '@msgpack/msgpack/dist.esm/index.mjs')).href)

const helper = process.argv[2]
const hex = (u8) => Buffer.from(u8).toString('hex')

// Unknown values travel as extensions: keep their type and body.
const codec = new ExtensionCodec()
for (const type of [0, 12]) {
  codec.register({type, encode: () => null, decode: (data) => ({ext: type, body: hex(data)})})
}

const want = {
  int_small: 5,
  int_neg: -33,
  int_u16: 65535,
  int_big: 4294967296,
  int_min: -9223372036854775808n,
  float_half: 0.5,
  decimal_tenth: '0.1',
  beyond_int64: '9223372036854775808',
  infinity: Infinity,
  text: 'h\u00e9llo',
  text_32: 'x'.repeat(32),
  bool: true,
  null: null,
  list: ['a', null],
  map: {a: 1, b: 2},
  object: {n: 1, s: 'x'},
  dynamic: [new Uint8Array(Buffer.from('"string"')), 'a'],
  unknown: {ext: 0, body: '00'},
  unknown_notnull: {ext: 12, body: '8101c2'},
  unknown_bounds: {ext: 12, body: '8201c2039201c3'},
}

const same = (a, b) => {
  if (a instanceof Uint8Array && b instanceof Uint8Array) return hex(a) === hex(b)
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => same(x, b[i]))
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const ka = Object.keys(a), kb = Object.keys(b)
    return ka.length === kb.length && ka.every((k, i) => k === kb[i] && same(a[k], b[k]))
  }
  return a === b
}

let failed = 0
const lines = execFileSync(helper, ['write'], {encoding: 'utf8'}).trim().split('\n')
for (const line of lines) {
  const [name, bytes] = line.split(' ')
  const got = decode(Buffer.from(bytes, 'hex'), {extensionCodec: codec, useBigInt64: true})
  const norm = typeof got === 'bigint' && got >= -(2n ** 53n) && got <= 2n ** 53n ? Number(got) : got
  if (!same(norm, want[name])) {
    console.log(`${name}: decoded ${String(norm)} (${JSON.stringify(norm, (k, v) => typeof v === 'bigint' ? `${v}n` : v)})`)
    failed++
  }
}
if (lines.length !== Object.keys(want).length) {
  console.log(`decoded ${lines.length} encodings, want ${Object.keys(want).length}`)
  failed++
}

// The other direction: its encodings, read by ours.
const f32 = new Uint8Array([0xca, 0x3f, 0xc0, 0x00, 0x00])
const theirs = {
  int: hex(encode(300)),
  negative: hex(encode(-100000)),
  float32: hex(f32),
  float64: hex(encode(0.1)),
  text: hex(encode('ol\u00e1')),
  bin_text: hex(encode(new Uint8Array(Buffer.from('raw')))),
  nil: hex(encode(null)),
  list: hex(encode([1, 2])),
  object: hex(encode({b: false, a: 1})),
  unknown_ext: hex(encode(new (class {})(), {extensionCodec: (() => {
    const c = new ExtensionCodec()
    c.register({type: 0, encode: () => new Uint8Array([0]), decode: () => null})
    return c
  })()})),
}
const input = Object.entries(theirs).map(([k, v]) => `${k} ${v}`).join('\n') + '\n'
try {
  process.stdout.write(execFileSync(helper, ['read'], {input, encoding: 'utf8'}))
} catch (e) {
  process.stdout.write(e.stdout ?? '')
  failed++
}
console.log(`${lines.length} of ours decoded by @msgpack/msgpack, ${failed} failures`)
process.exit(failed === 0 ? 0 : 1)
