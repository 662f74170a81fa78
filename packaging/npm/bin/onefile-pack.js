#!/usr/bin/env node
// onefile-pack: runs the packer of this platform that the package carries
// (packers/<platform>-<arch>/), with the arguments, the standard streams and
// the exit code as they are. A packer that a signal ended ends this process
// by the same signal.
'use strict';

const { spawn } = require('child_process');
const os = require('os');
const path = require('path');

const packers = {
  'linux-x64': 'onefile-pack',
  'win32-x64': 'onefile-pack.exe',
};

const key = `${process.platform}-${process.arch}`;
if (!Object.prototype.hasOwnProperty.call(packers, key)) {
  console.error(`onefile-pack: no packer for ${process.platform} ${process.arch} (this package has: ` +
                `${Object.keys(packers).join(', ')})`);
  process.exit(1);
}
const packer = path.join(__dirname, '..', 'packers', key, packers[key]);
const child = spawn(packer, process.argv.slice(2), { stdio: 'inherit' });

// Ctrl+C reaches the packer from the terminal or the console by itself. On
// POSIX a signal sent to this process alone is passed on; on Windows the
// packer handles the console's Ctrl+C itself, and this process waits for its
// exit code (child.kill would end it at once).
const passed = process.platform === 'win32' ? ['SIGINT', 'SIGBREAK'] : ['SIGINT', 'SIGTERM', 'SIGHUP'];
const passOn = (signal) => {
  if (process.platform !== 'win32')
    child.kill(signal);
};
for (const signal of passed)
  process.on(signal, passOn);

child.on('error', (error) => {
  console.error(`onefile-pack: cannot run ${packer}: ${error.message}`);
  process.exit(1);
});

child.on('exit', (code, signal) => {
  if (signal === null) {
    process.exit(code);
  }
  for (const name of passed)
    process.removeListener(name, passOn);
  if (process.platform !== 'win32') {
    // The default action of the same signal; where Node.js keeps a handler
    // of its own (SIGPIPE is ignored), the shell's convention instead.
    process.kill(process.pid, signal);
    setTimeout(() => process.exit(128 + (os.constants.signals[signal] || 0)), 1000);
    return;
  }
  process.exit(1);
});
