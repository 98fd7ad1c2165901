import { defineConfig } from 'vitepress';

// The user guide, shown in the main page's help overlay. It is built into
// the page build below "/help/" and served from the program's page-file
// table, so it must load nothing from elsewhere.
export default defineConfig({
  lang: 'en-US',
  // The French guide says it is French (for the web view's hyphenation,
  // spelling and speech); the theme's own texts stay English. No labels: the
  // navigation bar already links both guides, so no language menu is added.
  locales: {
    root: { label: '', lang: 'en-US' },
    fr: { label: '', lang: 'fr-FR' },
  },
  title: 'TARVO',
  description: 'TARVO User Guide',
  base: '/help/',
  outDir: '../dist/help',
  // Always dark, like the main page; no switch.
  appearance: 'force-dark',
  // Guides are addressed in folder form; the page-file service finds their index.html.
  cleanUrls: false,
  scrollOffset: 134,
  router: { prefetchLinks: true },
  themeConfig: {
    logo: '/brenmoor_logo.png',
    nav: [
      { text: 'Home', link: '/' },
      { text: 'English', link: '/en/' },
      { text: 'Français', link: '/fr/' },
    ],
    sidebar: {
      '/en/': [{ text: 'User Guide', items: [{ text: 'Overview', link: '/en/' }] }],
      '/fr/': [{ text: 'Guide utilisateur', items: [{ text: "Vue d'ensemble", link: '/fr/' }] }],
    },
  },
});
