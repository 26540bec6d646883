// check_answers.js <openapi-enforcer dir> <description.json> <answers.json>
//
// Checks answers a server gave against its OpenAPI 2.0 description, as a validating proxy would:
// the document must load as valid OpenAPI 2.0; each answer's path must match one described path
// (a fixed segment wins over a parameter, as in the router), its method and status must be
// described there, its media type must be one the operation produces, and its body must validate
// against the response schema ("x-nullable" honoured).
//
// answers.json: [{"method", "path" (with the base path), "status", "type" (Content-Type),
// "body" (the raw text), "refused" (optional: true when the answer is made up to be refused)}].
// Prints one line per violation and a summary; exits 1 when any answer breaks the description
// or any made-up answer passes, 2 when the document itself does not load.
'use strict';
const fs = require('fs');
const Enforcer = require(process.argv[2]);

const doc = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const answers = JSON.parse(fs.readFileSync(process.argv[4], 'utf8'));

function segments(p) { return p.split('/').filter((s) => s !== ''); }

// The described path of a concrete one: literal segments outrank parameters, left to right.
function describedPath(paths, path) {
  const want = segments(path);
  let best = null;
  let bestRank = null;
  for (const template of Object.keys(paths)) {
    const have = segments(template);
    if (have.length !== want.length) continue;
    const rank = [];
    let ok = true;
    for (let i = 0; i < have.length && ok; i++) {
      const param = /^\{[^}]+\}$/.test(have[i]);
      ok = param || have[i] === want[i];
      rank.push(param ? 1 : 0);
    }
    if (!ok) continue;
    if (bestRank === null || rank.join('') < bestRank.join('')) {
      best = template;
      bestRank = rank;
    }
  }
  return best;
}

function problemsOf(api, a) {
  const base = doc.basePath || '';
  if (!a.path.startsWith(base)) return [`not under the base path ${base}`];
  const path = a.path.slice(base.length).split('?')[0];
  const template = describedPath(doc.paths, path);
  if (template === null) return ['no described path matches'];
  const method = a.method.toLowerCase();
  const op = api.paths[template][method];
  if (!op) return [`${template}: the method is not described`];
  const response = op.responses[String(a.status)] || op.responses.default;
  if (!response) return [`${template}: status ${a.status} is not described`];
  const produces = doc.paths[template][method].produces || doc.produces || [];
  const media = (a.type || '').split(';')[0].trim().toLowerCase();
  const problems = [];
  if (a.body !== '' && produces.length > 0 && !produces.includes(media)) {
    problems.push(`${template}: media type "${media}" is not among ${JSON.stringify(produces)}`);
  }
  if (!response.schema) return problems;
  let value = a.body;
  if (media === 'application/json') {
    try {
      value = JSON.parse(a.body);
    } catch (e) {
      return problems.concat([`${template}: the body is not JSON`]);
    }
  }
  const error = response.schema.validate(value);
  if (error) problems.push(`${template} ${a.status}: ${String(error).replace(/\s*\n\s*/g, ' | ')}`);
  return problems;
}

(async () => {
  const [api, error, warning] = await Enforcer(JSON.parse(JSON.stringify(doc)), { fullResult: true });
  if (error) {
    console.log(`the description does not load: ${error}`);
    process.exit(2);
  }
  if (warning) console.error(`warnings: ${warning}`);
  let violations = 0;
  for (const a of answers) {
    const problems = problemsOf(api, a);
    const where = `${a.method} ${a.path} ${a.status}`;
    if (a.refused) {
      if (problems.length === 0) {
        violations++;
        console.log(`${where}: a made-up answer passed`);
      }
      continue;
    }
    for (const p of problems) {
      violations++;
      console.log(`${where}: ${p}`);
    }
  }
  console.log(`${answers.length} answers checked, ${violations} violations`);
  process.exit(violations === 0 ? 0 : 1);
})().catch((e) => {
  console.log(String(e && e.stack ? e.stack : e));
  process.exit(2);
});
