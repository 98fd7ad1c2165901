import { copyFileSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { reportFonts } from './report-fonts.ts';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The style sheet names two regular-weight font files at the page root. They
// come from the font package (each file carries its licence in its name
// table) and are served as public files, which the development server and
// the build both copy as they are.
const publicDir = here('node_modules/.page-public/');
mkdirSync(publicDir, { recursive: true });
copyFileSync(here('node_modules/geist/dist/fonts/geist-sans/Geist-Regular.ttf'), `${publicDir}Geist.ttf`);
copyFileSync(here('node_modules/geist/dist/fonts/geist-mono/GeistMono-Regular.ttf'), `${publicDir}GeistMono.ttf`);
// The product logo: one file for the page root and the help site (help/public).
copyFileSync(here('help/public/brenmoor_logo.png'), `${publicDir}brenmoor_logo.png`);

// A warning fails the build, the compiler's included: none reaches the program unread.
// Only the bundler's note of how long its plugins took is let pass: it tells
// how busy the machine was, nothing of the page.
const failOnWarning = (warning: { message: string; code?: string }): void => {
  if (warning.code === 'PLUGIN_TIMINGS') return;
  throw new Error(`The page build warns: ${warning.message}`);
};

export default defineConfig(({ command }) => ({
  plugins: [svelte(command === 'build' ? { onwarn: failOnWarning } : {}), reportFonts()],
  publicDir,
  clearScreen: false,
  // The development server the program's debug setting points at.
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The report's drawing (about 0.9 MB) and its embedded fonts (about 1.7 MB)
    // load only when the first report is drawn, from the program itself, not
    // over a network; the start-up chunk stays far below this.
    chunkSizeWarningLimit: 1800,
    rolldownOptions: { onwarn: failOnWarning },
  },
  test: { include: ['src/**/*.test.ts'], environment: 'node' },
}));
