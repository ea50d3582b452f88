import { expect, it } from 'vitest';
import cmakeLists from '../../CMakeLists.txt?raw';
import { uiVersion } from './format';

it("the page's version is the program's, as CMake declares it", () => {
  const declared = /^project\(tarnwell VERSION ([0-9.]+)[ )]/m.exec(cmakeLists)?.[1];
  expect(declared).toBeDefined();
  expect(uiVersion).toBe(declared);
});
