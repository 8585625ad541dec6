// The short form of counts lives with the animated counter that draws it.
export { shortNumber } from '../../widgets/short-number';
