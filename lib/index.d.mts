import * as zarvick from './index.js';

export * from './index.js';
export default zarvick;
