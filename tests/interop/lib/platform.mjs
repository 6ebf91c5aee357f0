// A scripted stand-in for the platform's API on 127.0.0.1: each "METHOD target" answers
// with the status and JSON body it was given, anything else with 404 {"message":"not
// found"}. Every request is recorded as it arrived.

import http from 'node:http';

export class ScriptedPlatform {
  #routes = new Map();
  #server = null;
  /** Requests in order of arrival: { method, target, authorization, body }. */
  requests = [];

  /**
   * Answers later `method` requests for exactly `target` with `status` and `body` (a
   * string, or a value sent as JSON), after `delayMs`.
   */
  on(method, target, status, body, { delayMs = 0 } = {}) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    this.#routes.set(`${method} ${target}`, { status, text, delayMs });
    return this;
  }

  async start() {
    this.#server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        this.requests.push({
          method: req.method,
          target: req.url,
          authorization: req.headers.authorization,
          body: Buffer.concat(chunks).toString('utf8'),
        });
        const route = this.#routes.get(`${req.method} ${req.url}`) ??
          { status: 404, text: '{"message":"not found"}', delayMs: 0 };
        setTimeout(() => {
          res.writeHead(route.status, { 'Content-Type': 'application/json' });
          res.end(route.text);
        }, route.delayMs);
      });
    });
    await new Promise((resolve, reject) => {
      this.#server.once('error', reject);
      this.#server.listen(0, '127.0.0.1', resolve);
    });
    return this;
  }

  /** "http://127.0.0.1:PORT", no trailing slash. */
  get baseUrl() {
    return `http://127.0.0.1:${this.#server.address().port}`;
  }

  /** The recorded requests as "METHOD target body" lines, then forgets them. */
  take() {
    const seen = this.requests.map((r) => `${r.method} ${r.target} ${r.body}`.trimEnd());
    this.requests = [];
    return seen;
  }

  async stop() {
    if (!this.#server) return;
    this.#server.closeAllConnections();
    await new Promise((resolve) => this.#server.close(resolve));
    this.#server = null;
  }
}
