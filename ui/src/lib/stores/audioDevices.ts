// The capture stream as the start-up and the quit need it: the device store
// of the input device dialog.
export { audioDevices } from '../devices/audioDevices';
