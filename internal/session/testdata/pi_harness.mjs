// Runs a generated pi usage reporter the way pi's extension host does, with
// fake events, so that its files can be checked.
//
//   node pi_harness.mjs <reporter.mjs> <steps.json>
//
// Prints one JSON line with the events the extension registered, then one per
// step: {"context": <the context file's text, or null>}. A step is
// {"event": name, "usage": <what ctx.getContextUsage() returns>, "throws": bool,
//  "message": <the message of a message_end event>}.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [reporter, stepsFile, contextFile] = process.argv.slice(2);
const handlers = new Map();
const pi = {
	on(event, handler) {
		if (!handlers.has(event)) handlers.set(event, []);
		handlers.get(event).push(handler);
	},
};
const mod = await import(pathToFileURL(reporter).href);
mod.default(pi);
console.log(JSON.stringify({ registered: [...handlers.keys()] }));

const read = (path) => {
	try {
		return readFileSync(path, "utf8");
	} catch {
		return null;
	}
};

for (const step of JSON.parse(readFileSync(stepsFile, "utf8"))) {
	const ctx = {
		getContextUsage() {
			if (step.throws) throw new Error("no usage");
			return step.usage;
		},
		sessionManager: {
			getSessionId: () => "sess-1",
			getSessionFile: () => step.sessionFile,
		},
	};
	const event = step.event === "message_end" ? { type: step.event, message: step.message } : { type: step.event };
	for (const handler of handlers.get(step.event) ?? []) {
		await handler(event, ctx);
	}
	console.log(JSON.stringify({ context: read(contextFile) }));
}
