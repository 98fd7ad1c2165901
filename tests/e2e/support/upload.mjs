// The run's own HTTPS upload server (tests/e2e/server), which
// tests/suites/window_e2e.sh starts for the test build's uploads.
import { readFileSync } from 'node:fs';
import https from 'node:https';

/** A request to the server; answers its JSON, or null for no body. */
export function uploadServer(method, route) {
  return new Promise((resolve, reject) => {
    const options = { method, ca: readFileSync(process.env.TARVO_TEST_UPLOAD_CA) };
    const req = https.request(`${process.env.TARVO_TEST_UPLOAD_URL}${route}`, options, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve(body ? JSON.parse(body) : null));
    });
    req.on('error', reject);
    req.end();
  });
}

/** What the server has been sent and has done: requests, sessions created and finalized. */
export const serverState = () => uploadServer('GET', '/test/state');
