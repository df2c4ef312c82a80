import type { ReactNode } from "react";

export type IconName =
  | "gear"
  | "chevronLeft"
  | "warning"
  | "info"
  | "microphone"
  | "music"
  | "server"
  | "broadcast"
  | "pulse"
  | "eye"
  | "eyeOff"
  | "refresh"
  | "link";

// A filled dot for the marks that a stroke of length zero would leave to the renderer.
function Dot({ x, y }: { x: number; y: number }) {
  return <circle cx={x} cy={y} r={1.1} fill="currentColor" stroke="none" />;
}

const eyeOutline = "M2 12c2.8-4.6 6.2-7 10-7s7.2 2.4 10 7c-2.8 4.6-6.2 7-10 7s-7.2-2.4-10-7z";

// Drawn for this program from circles, lines and arcs on a 24-unit grid, stroked in the text
// colour.
const drawings: Record<IconName, ReactNode> = {
  // A ring with eight teeth around a hub.
  gear: (
    <>
      <circle cx="12" cy="12" r="6.5" />
      <circle cx="12" cy="12" r="2.5" />
      <path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M16.6 7.4l2.1-2.1M5.3 18.7l2.1-2.1M16.6 16.6l2.1 2.1M5.3 5.3l2.1 2.1" />
    </>
  ),
  chevronLeft: <polyline points="15 5 8 12 15 19" />,
  warning: (
    <>
      <path d="M12 3.5 21.5 20h-19z" />
      <path d="M12 9.5v4.5" />
      <Dot x={12} y={17} />
    </>
  ),
  info: (
    <>
      <circle cx="12" cy="12" r="9.5" />
      <path d="M12 11v6" />
      <Dot x={12} y={7.7} />
    </>
  ),
  // A capsule in a cradle on a stand.
  microphone: (
    <>
      <rect x="8.5" y="3" width="7" height="10" rx="3.5" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7" />
    </>
  ),
  // One eighth note: head, stem and flag.
  music: (
    <>
      <ellipse cx="10.5" cy="17" rx="3.5" ry="3" />
      <path d="M14 17V4q5 1.5 4.5 7" />
    </>
  ),
  // Two rack units, each with a slot and a light.
  server: (
    <>
      <rect x="3" y="4" width="18" height="7" rx="1.5" />
      <rect x="3" y="13" width="18" height="7" rx="1.5" />
      <path d="M6.5 7.5h4M6.5 16.5h4" />
      <Dot x={17} y={7.5} />
      <Dot x={17} y={16.5} />
    </>
  ),
  // A mast sending two waves to each side.
  broadcast: (
    <>
      <circle cx="12" cy="9.5" r="1.5" />
      <path d="M12 11.5V21" />
      <path d="M14.83 6.67a4 4 0 0 1 0 5.66M9.17 12.33a4 4 0 0 1 0-5.66M17.3 4.2a7.5 7.5 0 0 1 0 10.6M6.7 14.8a7.5 7.5 0 0 1 0-10.6" />
    </>
  ),
  pulse: <polyline points="2 12.5 6 12.5 8.5 6.5 12.5 18 15.5 9.5 17 12.5 22 12.5" />,
  eye: (
    <>
      <path d={eyeOutline} />
      <circle cx="12" cy="12" r="2.75" />
    </>
  ),
  eyeOff: (
    <>
      <path d={eyeOutline} />
      <circle cx="12" cy="12" r="2.75" />
      <path d="M4 3.5 20 20.5" />
    </>
  ),
  // Two arcs of one circle, each ending in an arrow head, turning the same way.
  refresh: (
    <>
      <path d="M4.95 9.43A7.5 7.5 0 0 1 17.75 7.18M17.75 3.58v3.6l-3.55-.63" />
      <path d="M19.05 14.57A7.5 7.5 0 0 1 6.25 16.82M6.25 20.42v-3.6l3.55.63" />
    </>
  ),
  // Two interlocking rounded links on the diagonal.
  link: (
    <g transform="rotate(-45 12 12)">
      <rect x="3" y="9" width="11" height="6" rx="3" />
      <rect x="10" y="9" width="11" height="6" rx="3" />
    </g>
  ),
};

export function Icon({ name, size = 16 }: { name: IconName; size?: number }) {
  return (
    <svg
      className="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {drawings[name]}
    </svg>
  );
}
