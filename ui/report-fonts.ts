// The session report's typeface as a module of its own, "virtual:report-fonts":
// Liberation Sans from Debian's fonts-liberation2 (SIL Open Font License),
// installed by scripts/deps.sh. It has the widths of Helvetica, so the
// report's layout stays as it was, and covers Latin, Greek and Cyrillic. The
// page imports the module only when it draws a report; jsPDF embeds the
// glyphs each report uses.
import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';

const DIR = '/usr/share/fonts/truetype/liberation2';
const FILES = { normal: 'LiberationSans-Regular.ttf', bold: 'LiberationSans-Bold.ttf', italic: 'LiberationSans-Italic.ttf' };
const ID = 'virtual:report-fonts';

export function reportFonts(): Plugin {
  return {
    name: 'report-fonts',
    resolveId: (id) => (id === ID ? `\0${ID}` : null),
    load(id) {
      if (id !== `\0${ID}`) return null;
      const lines = Object.entries(FILES).map(([style, file]) => {
        let bytes: Buffer;
        try {
          bytes = readFileSync(`${DIR}/${file}`);
        } catch (error) {
          throw new Error(
            `The report font ${DIR}/${file} is missing (Debian package fonts-liberation2; scripts/deps.sh installs it): ${error}`,
          );
        }
        return `export const ${style} = ${JSON.stringify(bytes.toString('base64'))};`;
      });
      return lines.join('\n');
    },
  };
}
