// Access to the native side. The app's injected script defines QlSpeech,
// QLMac and QLNative; every method returns a promise that resolves with the
// answer dictionary or rejects with {code, message}. In a plain browser none
// of them exist and the page works as a notes editor alone.

export function speech() {
  return typeof window.QlSpeech === 'object' && window.QlSpeech ? window.QlSpeech : null;
}

export function mac() {
  return typeof window.QLMac === 'object' && window.QLMac ? window.QLMac : null;
}

export function native() {
  return typeof window.QLNative === 'object' && window.QLNative ? window.QLNative : null;
}

export function hasBridge() {
  return !!(speech() || mac());
}

/** Turns whatever a rejected call produced into {code, message}. */
export function callError(err) {
  if (err && typeof err === 'object') {
    const code = typeof err.code === 'string' ? err.code : 'error';
    const message = typeof err.message === 'string' && err.message ? err.message : 'Something went wrong.';
    return { code, message };
  }
  if (typeof err === 'string' && err) return { code: 'error', message: err };
  return { code: 'error', message: 'Something went wrong.' };
}

/** Calls obj[method](...args); a missing bridge or method rejects like the native side would. */
export async function invoke(obj, method, ...args) {
  if (!obj || typeof obj[method] !== 'function') {
    throw { code: 'unimplemented', message: 'This needs the Quillet app.' };
  }
  try {
    const answer = await obj[method](...args);
    return answer && typeof answer === 'object' ? answer : {};
  } catch (err) {
    throw callError(err);
  }
}

/** Subscribes to a bridge event; returns a function that unsubscribes. */
export function listen(event, fn) {
  const s = speech();
  if (!s || typeof s.addListener !== 'function') return () => {};
  let handle = null;
  let removed = false;
  const wrapped = (data) => {
    if (!removed) fn(data && typeof data === 'object' ? data : {});
  };
  try {
    Promise.resolve(s.addListener(event, wrapped)).then((h) => {
      handle = h;
      if (removed && handle && typeof handle.remove === 'function') handle.remove();
    }, () => {});
  } catch {
    return () => {};
  }
  return () => {
    removed = true;
    if (handle && typeof handle.remove === 'function') handle.remove();
  };
}
