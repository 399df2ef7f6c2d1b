// @ts-check
// Serves the built pages the way the shell does: the same content-security policy on every
// answer, and the same fallbacks for paths without a file of their own.
import { readFile, stat } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, sep } from "node:path";

export const CSP =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self' data:; connect-src 'self'";

const TYPES = /** @type {Record<string, string>} */ ({
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".png": "image/png",
});

/**
 * @param {string} dist
 * @param {string} path
 * @returns {Promise<string | null>}
 */
async function existingFile(dist, path) {
  const file = normalize(join(dist, path));
  if (!file.startsWith(dist + sep)) return null;
  try {
    return (await stat(file)).isFile() ? file : null;
  } catch {
    return null;
  }
}

/**
 * The file answering a path: itself, then with ".html", then with "/index.html", else the main
 * document. The query plays no part.
 * @param {string} dist
 * @param {string} path
 */
async function lookUp(dist, path) {
  for (const candidate of [path, `${path}.html`, `${path.replace(/\/$/, "")}/index.html`]) {
    const file = await existingFile(dist, candidate);
    if (file) return file;
  }
  return join(dist, "index.html");
}

/**
 * Starts the server on a free loopback port.
 * @param {string} dist the folder of the built pages
 * @returns {Promise<{ origin: string, close(): Promise<void> }>}
 */
export async function servePages(dist) {
  const root = normalize(dist);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    const file = await lookUp(root, path);
    response.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": CSP,
      "Cache-Control": "no-store",
    });
    response.end(await readFile(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("the page server has no port");
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
