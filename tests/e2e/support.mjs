// What the whole-program tests and the figure scripts share, one concern a
// file under support/: waiting (wait), the program and its bridge (program),
// measuring and recording the private sound server's tone (measuring), the
// files the program writes (files), the page as a person works it (page),
// screenshots (screenshot) and the run's upload server (upload).
export * from './support/wait.mjs';
export * from './support/program.mjs';
export * from './support/measuring.mjs';
export * from './support/files.mjs';
export * from './support/page.mjs';
export * from './support/screenshot.mjs';
export * from './support/upload.mjs';
