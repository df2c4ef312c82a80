export const transition = {
  "transition.release.title": "Handing over to another device",
  "transition.release.body": "Another device was asked to go on air. This computer is closing its connections; the other one takes over right after.",
  "transition.take.title": "Taking over",
  "transition.take.requested": "Waiting for the device on air to stop. Nothing is forced: if it never confirms, stop it at its studio.",
  "transition.take.released": "The other device has stopped; connecting to the servers.",
};
