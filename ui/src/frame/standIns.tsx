import type { Snapshot } from "../bridge";

// Screens still to be built; each is named so the frame's choice can be seen and tested.
function StandIn({ name }: { name: string }) {
  return <div data-standin={name} />;
}

export function ServersScreen(_props: { snapshot: Snapshot }) {
  return <StandIn name="ServersScreen" />;
}
