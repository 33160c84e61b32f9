// The peer's policy plugin service: two fixed functions whose values go through @msgpack/msgpack,
// a MessagePack codec independent of the host's.
//   concat(a string, rest... string) -> string: decodes every argument, answers their join.
//   describe(v dynamic) -> string: answers how this codec sees its argument's bytes: a dynamic
//     wrapper as `dynamic TYPE-JSON VALUE`, extensions as `ext TYPE HEX-BODY`, texts quoted.
// OVPEER_POLICY_LOG names a file that gets one line per call: the name and each argument in hex.
import { appendFileSync } from "node:fs";
import path from "node:path";

import * as grpc from "@grpc/grpc-js";
import * as protoLoader from "@grpc/proto-loader";
import { decode, encode, ExtensionCodec } from "@msgpack/msgpack";

const hex = (u8) => Buffer.from(u8).toString("hex");

// Every extension decodes to its type and body, so describe can show them.
const codec = new ExtensionCodec();
for (let type = 0; type < 128; type++) {
  codec.register({ type, encode: () => null, decode: (data) => ({ ext: type, body: hex(data) }) });
}
const read = (bytes) => decode(bytes, { extensionCodec: codec, useBigInt64: true });

// The JavaScript view of one decoded item.
function view(x) {
  if (x === null || x === undefined) return "nil";
  if (x instanceof Uint8Array) return `bin ${JSON.stringify(Buffer.from(x).toString("utf8"))}`;
  if (Array.isArray(x)) return `[${x.map(view).join(", ")}]`;
  if (typeof x === "object" && "ext" in x && "body" in x) return `ext ${x.ext} ${x.body}`;
  if (typeof x === "object") {
    return `{${Object.entries(x).map(([k, v]) => `${JSON.stringify(k)}: ${view(v)}`).join(", ")}}`;
  }
  if (typeof x === "string") return JSON.stringify(x);
  if (typeof x === "bigint") return `${x}n`;
  return String(x);
}

// The view of an argument written against the dynamic type: a wrapper [type JSON, value].
function describe(x) {
  if (Array.isArray(x) && x.length === 2 && x[0] instanceof Uint8Array) {
    return `dynamic ${Buffer.from(x[0]).toString("utf8")} ${view(x[1])}`;
  }
  return view(x);
}

const param = (name, type, extra = {}) => ({
  name,
  type: Buffer.from(JSON.stringify(type)),
  description: "",
  allow_null: false,
  allow_unknown: false,
  allow_dynamic: false,
  allow_marked: false,
  ...extra,
});

const functions = {
  concat: {
    parameters: [param("a", "string")],
    variadic_parameter: param("rest", "string"),
    return_type: Buffer.from('"string"'),
    description: "joins its arguments",
    description_kind: "plain",
  },
  describe: {
    parameters: [param("v", "dynamic", { allow_null: true, allow_unknown: true, allow_dynamic: true })],
    return_type: Buffer.from('"string"'),
    description: "how another codec reads the argument",
    description_kind: "plain",
  },
};

function execute(name, args) {
  const values = args.map(read);
  if (name === "concat") {
    const bad = values.findIndex((v) => typeof v !== "string");
    if (bad >= 0) throw new Error(`argument ${bad} is not a string: ${view(values[bad])}`);
    return values.join("");
  }
  if (name === "describe") {
    if (values.length !== 1) throw new Error(`describe takes one argument, got ${values.length}`);
    return describe(values[0]);
  }
  throw new Error(`no function ${JSON.stringify(name)}`);
}

/** Adds the policy plugin service to `server`; `sourceRoot` is the repository's src directory. */
export function addPolicyService(server, sourceRoot) {
  const root = path.join(sourceRoot, "policy-plugin/proto");
  const def = protoLoader.loadSync(path.join(root, "plugin.proto"), {
    includeDirs: [root], keepCase: true, longs: String, enums: Number, defaults: true,
  });
  const protocol = grpc.loadPackageDefinition(def).protocol;
  const log = process.env.OVPEER_POLICY_LOG;
  server.addService(protocol.Plugin.service, {
    Setup: (_call, done) => done(null, { server_capabilities: {} }),
    ListFunctions: (_call, done) => done(null, { functions }),
    ExecuteFunction: (call, done) => {
      const { name, arguments: args } = call.request;
      if (log) appendFileSync(log, [name, ...args.map(hex)].join(" ") + "\n");
      try {
        done(null, { result: Buffer.from(encode(execute(name, args))) });
      } catch (err) {
        done({ code: grpc.status.INVALID_ARGUMENT, details: err.message });
      }
    },
  });
}
